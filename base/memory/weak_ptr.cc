#include "base/memory/weak_ptr.h"

#include <utility>

namespace imbase {
namespace internal {

WeakReference::Flag::Flag() {
  // Binds to the sequence of its first test, not to the one that made it.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

WeakReference::Flag::~Flag() = default;

void WeakReference::Flag::Invalidate() {
  // With no weak reference left, nobody can be testing the flag, so any
  // sequence may invalidate it (an object destroyed after it moved on).
  CHECK(sequence_checker_.CalledOnValidSequence() || HasOneRef())
      << "WeakPtrs must be invalidated on the same sequenced thread.";
  invalidated_.Set();
}

bool WeakReference::Flag::IsValid() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_)
      << "WeakPtrs must be checked on the same sequenced thread.";
  return !invalidated_.IsSet();
}

bool WeakReference::Flag::MaybeValid() const {
  return !invalidated_.IsSet();
}

void WeakReference::Flag::DetachFromSequence() {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

WeakReference::WeakReference() = default;
WeakReference::WeakReference(const scoped_refptr<Flag>& flag) : flag_(flag) {}
WeakReference::~WeakReference() = default;

WeakReference::WeakReference(const WeakReference& other) = default;
WeakReference& WeakReference::operator=(const WeakReference& other) = default;
WeakReference::WeakReference(WeakReference&& other) noexcept = default;
WeakReference& WeakReference::operator=(WeakReference&& other) noexcept =
    default;

bool WeakReference::IsValid() const {
  return flag_ && flag_->IsValid();
}

bool WeakReference::MaybeValid() const {
  return flag_ && flag_->MaybeValid();
}

WeakReferenceOwner::WeakReferenceOwner()
    : flag_(MakeRefCounted<WeakReference::Flag>()) {}

WeakReferenceOwner::~WeakReferenceOwner() {
  flag_->Invalidate();
}

WeakReference WeakReferenceOwner::GetRef() const {
  // With no weak reference outstanding the object may have moved to another
  // sequence; the new reference binds to wherever it is first tested.
  if (!HasRefs())
    flag_->DetachFromSequence();
  return WeakReference(flag_);
}

void WeakReferenceOwner::Invalidate() {
  flag_->Invalidate();
  flag_ = MakeRefCounted<WeakReference::Flag>();
}

WeakPtrBase::WeakPtrBase() : ptr_(0) {}
WeakPtrBase::~WeakPtrBase() = default;

WeakPtrBase::WeakPtrBase(WeakPtrBase&& other) noexcept
    : ref_(std::move(other.ref_)), ptr_(other.ptr_) {
  other.ptr_ = 0;
}

WeakPtrBase& WeakPtrBase::operator=(WeakPtrBase&& other) noexcept {
  if (this != &other) {
    ref_ = std::move(other.ref_);
    ptr_ = other.ptr_;
    other.ptr_ = 0;
  }
  return *this;
}

WeakPtrBase::WeakPtrBase(const WeakReference& ref, uintptr_t ptr)
    : ref_(ref), ptr_(ptr) {}

WeakPtrFactoryBase::WeakPtrFactoryBase(uintptr_t ptr) : ptr_(ptr) {
  CHECK(ptr_);
}

WeakPtrFactoryBase::~WeakPtrFactoryBase() {
  ptr_ = 0;
}

}  // namespace internal
}  // namespace imbase
