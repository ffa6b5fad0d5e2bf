#include "core/common/vardohelper/vardo_helper.h"

#include <memory>
#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/no_destructor.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

namespace {

void AnswerFailure(
    const std::shared_ptr<LogFileUploader::CompletionCallback>& completion,
    uint64_t task_id) {
  if (!*completion)
    return;
  std::move(*completion)
      .Run(task_id, VardoHelper::kErrUploadFailed, std::string(), nullptr);
}

}  // namespace

VardoHelper* VardoHelper::GetInstance() {
  static imbase::NoDestructor<VardoHelper> instance;
  return instance.get();
}

VardoHelper::VardoHelper() = default;
VardoHelper::~VardoHelper() = default;

void VardoHelper::UploadLogFile(const std::string& file_path,
                                ProgressCallback progress,
                                CompletionCallback completion) {
  const uint64_t task_id = ++last_log_upload_id_;
  JOV_LOG(kError,
          util::FormatString("upload log file|id:%llu|file:%s|no storage "
                             "transport, upload failed",
                             static_cast<unsigned long long>(task_id),
                             file_path.c_str()));
  if (!completion)
    return;
  // The completion stays here until the post is known to be accepted, so a
  // refused post still answers (at once) instead of never.
  auto pending = std::make_shared<CompletionCallback>(std::move(completion));
  if (imbase::SequencedTaskRunnerHandle::IsSet() &&
      imbase::SequencedTaskRunnerHandle::Get()->PostTask(
          FROM_HERE, imbase::BindOnce(&AnswerFailure, pending, task_id))) {
    return;
  }
  AnswerFailure(pending, task_id);
}

}  // namespace common
}  // namespace im
