// A wrapper that can cancel a callback after handing it out.
//
//   class Poller {
//    public:
//     void Schedule() {
//       timeout_.Reset(imbase::BindOnce(&Poller::OnTimeout,
//                                       imbase::Unretained(this)));
//       runner_->PostDelayedTask(FROM_HERE, timeout_.callback(), delay);
//     }
//     void OnAnswer() { timeout_.Cancel(); }  // the posted task does nothing
//    private:
//     imbase::CancelableOnceClosure timeout_;
//   };
//
// callback() hands out forwarders bound to a weak pointer to the wrapper.
// The first forwarder to run invalidates all the others and runs the wrapped
// callback, so it runs at most once; Reset(), Cancel() and destroying the
// wrapper make every forwarder handed out before a no-op. The wrapper, its
// forwarders and Cancel() belong to one sequence.

#ifndef BASE_CANCELABLE_CALLBACK_H_
#define BASE_CANCELABLE_CALLBACK_H_

#include <utility>

#include "base/bind.h"
#include "base/callback.h"
#include "base/logging.h"
#include "base/memory/weak_ptr.h"

namespace imbase {
namespace internal {

template <typename CallbackType>
class CancelableCallbackImpl;

template <typename... Args>
class CancelableCallbackImpl<OnceCallback<void(Args...)>> {
 public:
  using CallbackType = OnceCallback<void(Args...)>;

  CancelableCallbackImpl() = default;
  explicit CancelableCallbackImpl(CallbackType callback) {
    Reset(std::move(callback));
  }

  CancelableCallbackImpl(const CancelableCallbackImpl&) = delete;
  CancelableCallbackImpl& operator=(const CancelableCallbackImpl&) = delete;

  // The factory is destroyed first (forwarders become no-ops), then the
  // wrapped callback.
  ~CancelableCallbackImpl() = default;

  // Makes every forwarder handed out a no-op and drops the callback.
  void Cancel() {
    weak_ptr_factory_.InvalidateWeakPtrs();
    callback_.Reset();
  }

  // Whether no callback is held: none was set, it was cancelled, or a
  // forwarder already ran it.
  bool IsCancelled() const { return callback_.is_null(); }

  // Cancels what was handed out before and holds |callback| (not null).
  void Reset(CallbackType callback) {
    DCHECK(callback);
    Cancel();
    callback_ = std::move(callback);
  }

  // A forwarder to the held callback, or a null callback when none is held.
  CallbackType callback() const {
    if (!callback_)
      return CallbackType();
    CancelableCallbackImpl* self = const_cast<CancelableCallbackImpl*>(this);
    return BindOnce(&CancelableCallbackImpl::ForwardOnce,
                    self->weak_ptr_factory_.GetWeakPtr());
  }

 private:
  void ForwardOnce(Args... args) {
    // Only the first forwarder to run gets here.
    weak_ptr_factory_.InvalidateWeakPtrs();
    std::move(callback_).Run(std::forward<Args>(args)...);
  }

  // The wrapped callback; null when none is set.
  CallbackType callback_;
  WeakPtrFactory<CancelableCallbackImpl> weak_ptr_factory_{this};
};

}  // namespace internal

template <typename Signature>
using CancelableOnceCallback =
    internal::CancelableCallbackImpl<OnceCallback<Signature>>;
using CancelableOnceClosure = CancelableOnceCallback<void()>;

}  // namespace imbase

#endif  // BASE_CANCELABLE_CALLBACK_H_
