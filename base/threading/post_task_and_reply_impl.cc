#include "base/threading/post_task_and_reply_impl.h"

#include <memory>
#include <utility>

#include "base/bind.h"
#include "base/logging.h"
#include "base/memory/scoped_refptr.h"
#include "base/sequenced_task_runner.h"
#include "base/task_runner.h"
#include "base/threading/sequenced_task_runner_handle.h"

namespace imbase {

namespace {

// Carries a task, its reply and the reply's runner from the posting sequence
// to the task's runner and back. It is owned by one callback at a time, so it
// needs no lock. Wherever it dies with its reply unrun off the reply's
// sequence, it sends itself back to be destroyed there.
class PostTaskAndReplyRelay {
 public:
  PostTaskAndReplyRelay(const Location& from_here,
                        OnceClosure task,
                        OnceClosure reply,
                        scoped_refptr<SequencedTaskRunner> reply_task_runner)
      : from_here_(from_here),
        task_(std::move(task)),
        reply_(std::move(reply)),
        reply_task_runner_(std::move(reply_task_runner)) {}

  // Moving leaves the task, the reply and the runner null.
  PostTaskAndReplyRelay(PostTaskAndReplyRelay&&) = default;
  PostTaskAndReplyRelay& operator=(PostTaskAndReplyRelay&&) = default;
  PostTaskAndReplyRelay(const PostTaskAndReplyRelay&) = delete;
  PostTaskAndReplyRelay& operator=(const PostTaskAndReplyRelay&) = delete;

  ~PostTaskAndReplyRelay() {
    if (!reply_task_runner_) {
      // Moved from, or made outside a sequenced context (then the post
      // failed and both callbacks are still here).
      CHECK_EQ(task_.is_null(), reply_.is_null());
      return;
    }

    if (reply_ && !reply_task_runner_->RunsTasksInCurrentSequence()) {
      // Dying on the task's side, unrun or after the task: the reply and
      // whatever the task still holds must die on the reply's sequence.
      CHECK(reply_);
      scoped_refptr<SequencedTaskRunner> reply_task_runner = reply_task_runner_;
      const Location from_here = from_here_;
      // When the reply runner refuses, the relay is never destroyed:
      // destroying it here, off its sequence, could be unsafe.
      reply_task_runner->DeleteSoon(
          from_here, std::make_unique<PostTaskAndReplyRelay>(std::move(*this)));
      return;
    }

    if (!reply_) {
      // The reply ran, so the task did too.
      CHECK(!task_);
    }
    // Otherwise the reply is destroyed here, on its own sequence.
  }

  // On the task's runner.
  static void RunTaskAndPostReply(PostTaskAndReplyRelay relay) {
    CHECK(relay.task_);
    std::move(relay.task_).Run();

    // Keep the runner alive across the post: the relay moves into the task.
    scoped_refptr<SequencedTaskRunner> reply_task_runner =
        relay.reply_task_runner_;
    const Location from_here = relay.from_here_;
    reply_task_runner->PostTask(
        from_here,
        BindOnce(&PostTaskAndReplyRelay::RunReply, std::move(relay)));
  }

 private:
  // On the posting sequence.
  static void RunReply(PostTaskAndReplyRelay relay) {
    CHECK(!relay.task_);
    CHECK(relay.reply_);
    std::move(relay.reply_).Run();
  }

  Location from_here_;
  OnceClosure task_;
  OnceClosure reply_;
  scoped_refptr<SequencedTaskRunner> reply_task_runner_;
};

// Posts to a TaskRunner for the length of one PostTaskAndReply call.
class PostTaskAndReplyTaskRunner : public internal::PostTaskAndReplyImpl {
 public:
  explicit PostTaskAndReplyTaskRunner(TaskRunner* destination)
      : destination_(destination) {
    CHECK(destination_);
  }

 private:
  bool PostTask(const Location& from_here, OnceClosure task) override {
    return destination_->PostTask(from_here, std::move(task));
  }

  TaskRunner* const destination_;
};

}  // namespace

namespace internal {

bool PostTaskAndReplyImpl::PostTaskAndReply(const Location& from_here,
                                            OnceClosure task,
                                            OnceClosure reply) {
  CHECK(task) << from_here.ToString();
  CHECK(reply) << from_here.ToString();

  const bool has_sequenced_context = SequencedTaskRunnerHandle::IsSet();
  scoped_refptr<SequencedTaskRunner> reply_task_runner;
  if (has_sequenced_context)
    reply_task_runner = SequencedTaskRunnerHandle::Get();

  const bool post_task_success = PostTask(
      from_here, BindOnce(&PostTaskAndReplyRelay::RunTaskAndPostReply,
                          PostTaskAndReplyRelay(from_here, std::move(task),
                                                std::move(reply),
                                                std::move(reply_task_runner))));

  // A reply needs a sequence to come back to; without one, posting is only
  // allowed to fail.
  CHECK(has_sequenced_context || !post_task_success);
  return post_task_success;
}

}  // namespace internal

bool TaskRunner::PostTaskAndReply(const Location& from_here,
                                  OnceClosure task,
                                  OnceClosure reply) {
  return PostTaskAndReplyTaskRunner(this).PostTaskAndReply(
      from_here, std::move(task), std::move(reply));
}

}  // namespace imbase
