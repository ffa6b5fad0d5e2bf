/*
 * Type-erased plumbing shared by the callback types: a callback holds one counted reference to a
 * bound state, and type-specific work goes through function pointers in that state's header.
 * Dropping the last reference leads to Destruct(), which calls the stored destroy function.
 */
#include "base/callback_internal.h"

#include "base/logging.h"

namespace imbase {
namespace internal {

// static
void BindStateBaseRefCountTraits::Destruct(const BindStateBase* bind_state) {
  // Frees the whole state, so |bind_state| must not be used afterwards.
  bind_state->destructor_(bind_state);
}

// IsCancelled() and MaybeValid() compare against this default query's address to skip the indirect
// call.
BindStateBase::BindStateBase(InvokeFuncStorage polymorphic_invoke,
                             DestroyFunc destructor)
    : BindStateBase(polymorphic_invoke,
                    destructor,
                    &QueryCancellationTraitsForNonCancellables) {}

BindStateBase::BindStateBase(InvokeFuncStorage polymorphic_invoke,
                             DestroyFunc destructor,
                             QueryCancellationFunc query_cancellation_traits)
    : polymorphic_invoke_(polymorphic_invoke),
      destructor_(destructor),
      query_cancellation_traits_(query_cancellation_traits) {}

bool QueryCancellationTraitsForNonCancellables(
    const BindStateBase* base,
    BindStateBase::CancellationQueryMode mode) {
  switch (mode) {
    case BindStateBase::IS_CANCELLED:
      return false;
    case BindStateBase::MAYBE_VALID:
      return true;
  }
  // Reached only by a mode outside the two enumerators.
  NOTREACHED();
  return false;
}

CallbackBase::CallbackBase(CallbackBase&& c) noexcept = default;
CallbackBase& CallbackBase::operator=(CallbackBase&& c) noexcept = default;

// Takes over the initial count of one; adding a reference instead would make it two and leak the
// state.
CallbackBase::CallbackBase(BindStateBase* bind_state)
    : bind_state_(AdoptRef(bind_state)) {}

CallbackBase::~CallbackBase() = default;

bool CallbackBase::IsCancelled() const {
  DCHECK(bind_state_);
  return bind_state_->IsCancelled();
}

bool CallbackBase::MaybeValid() const {
  DCHECK(bind_state_);
  return bind_state_->MaybeValid();
}

void CallbackBase::Reset() {
  // Null first, so a bound argument whose destructor looks at this callback
  // sees it empty.
  scoped_refptr<BindStateBase> doomed = std::move(bind_state_);
}

// The base is move-only, so it starts null and the assignment adds a reference.
CallbackBaseCopyable::CallbackBaseCopyable(const CallbackBaseCopyable& c) {
  bind_state_ = c.bind_state_;
}

CallbackBaseCopyable& CallbackBaseCopyable::operator=(
    const CallbackBaseCopyable& c) {
  bind_state_ = c.bind_state_;
  return *this;
}

}  // namespace internal
}  // namespace imbase
