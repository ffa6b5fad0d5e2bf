#include "core/common/util/ordered_file_writer.h"

#include <unistd.h>

#include <utility>

#include "base/bind.h"
#include "base/callback_helpers.h"
#include "core/common/util/blocking_task.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {
namespace util {

void OrderedFileWriter::Apply(uint64_t generation,
                              const std::string& path,
                              const basic::YRCopyOnWriteBuffer* bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  if (generation <= applied_)
    return;
  applied_ = generation;
  if (bytes)
    ReplaceFilePrivately(path, bytes->cdata(), bytes->size());
  else
    unlink(path.c_str());
}

void OrderedFileWriter::Post(
    const std::string& path,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> bytes) {
  PostBlockingTaskAndReply(
      FROM_HERE,
      imbase::BindOnce(
          [](std::shared_ptr<OrderedFileWriter> writer, uint64_t generation,
             const std::string& path,
             std::unique_ptr<basic::YRCopyOnWriteBuffer> bytes) {
            writer->Apply(generation, path, bytes.get());
          },
          shared_from_this(), NextGeneration(), path, std::move(bytes)),
      imbase::DoNothing());
}

}  // namespace util
}  // namespace common
}  // namespace im
