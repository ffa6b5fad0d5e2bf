#ifndef BASE_THREADING_POST_TASK_AND_REPLY_IMPL_H_
#define BASE_THREADING_POST_TASK_AND_REPLY_IMPL_H_

#include "base/callback.h"
#include "base/location.h"

namespace imbase {
namespace internal {

// Runs a task somewhere and then a reply on the sequence that posted both.
// The reply, with everything bound into it, is destroyed on the posting
// sequence even when the task or the reply never runs. A subclass says how
// the task is posted.
class PostTaskAndReplyImpl {
 public:
  virtual ~PostTaskAndReplyImpl() = default;

  // Posts |task| through PostTask(); once it has run, |reply| is posted to
  // the calling sequence. Returns whether |task| was accepted. The calling
  // thread must have a sequenced context unless the post fails.
  bool PostTaskAndReply(const Location& from_here,
                        OnceClosure task,
                        OnceClosure reply);

 private:
  virtual bool PostTask(const Location& from_here, OnceClosure task) = 0;
};

}  // namespace internal
}  // namespace imbase

#endif  // BASE_THREADING_POST_TASK_AND_REPLY_IMPL_H_
