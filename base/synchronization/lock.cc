/*
 * Adds an owner mark to the platform mutex. The mark changes only while the mutex is held: set
 * after locking and cleared before unlocking, or it could erase the next owner's mark.
 */
#include "base/synchronization/lock.h"

#include "base/logging.h"

namespace imbase {

Lock::Lock() = default;

Lock::~Lock() {
  CHECK(owning_thread_ref_.is_null());
}

void Lock::Acquire() {
  lock_.Lock();
  CheckUnheldAndMark();
}

void Lock::Release() {
  CheckHeldAndUnmark();
  lock_.Unlock();
}

void Lock::AssertAcquired() const {
  CHECK(owning_thread_ref_ == PlatformThread::CurrentRef());
}

void Lock::CheckHeldAndUnmark() {
  CHECK(owning_thread_ref_ == PlatformThread::CurrentRef());
  owning_thread_ref_ = PlatformThreadRef();
}

void Lock::CheckUnheldAndMark() {
  CHECK(owning_thread_ref_.is_null());
  owning_thread_ref_ = PlatformThread::CurrentRef();
}

}  // namespace imbase
