#ifndef CORE_MODULE_RELATIONSHIP_RELATIONSHIP_UTIL_H_
#define CORE_MODULE_RELATIONSHIP_RELATIONSHIP_UTIL_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/callback.h"
#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/jov_error_code.h"
#include "core/common/longconnection/packet.h"
#include "core/include/im_def.h"
#include "core/include/im_message.h"
#include "core/include/im_relationship.h"
#include "core/module/relationship/codec/relationship_codec_util.h"

// Small helpers the components of the relationship module share.

namespace im {
namespace relationship {

// Logs "error_code:%d|error_message:%s" at error level; at info level for
// work cut short (IsCutShort), which is no failure.
void LogErrorCode(int code, const std::string& message);
// Logs |text| at error level.
void LogError(const std::string& text);

// Relation 1 or 3: the user is in the own friend list.
bool IsInOwnFriendList(RelationType relation);

// A request of |command| carrying |body| (no body when it is null).
std::unique_ptr<common::Packet> MakePacket(
    const char* command,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body);

// The reply of a request: the transport's failure, or what |decode| makes
// of |body| (a reply dictionary); a failure is logged as by LogErrorCode.
template <typename Decode>
imbase::Value DecodeReply(int code,
                          const std::string& message,
                          const basic::YRCopyOnWriteBuffer& body,
                          Decode decode) {
  imbase::Value reply = MakeReply(static_cast<uint32_t>(code), message);
  if (code == common::ERR_SUCC)
    reply = decode(body);
  if (ReplyCode(reply) != common::ERR_SUCC)
    LogErrorCode(ReplyCode(reply), ReplyMessage(reply));
  return reply;
}

// The same with a decoder that fills |result|.
template <typename Result, typename Decode>
imbase::Value DecodeReply(int code,
                          const std::string& message,
                          const basic::YRCopyOnWriteBuffer& body,
                          Decode decode,
                          Result* result) {
  return DecodeReply(code, message, body,
                     [&decode, result](const basic::YRCopyOnWriteBuffer& b) {
                       return decode(b, result);
                     });
}

// Logs "invalid param" and answers |callback|, when there is one, 6017
// "invalid param" with empty results.
template <typename... Results>
void RefuseInvalidParam(
    imbase::OnceCallback<void(const int&, const std::string&, Results...)>
        callback) {
  constexpr char kInvalidParam[] = "invalid param";
  LogError(kInvalidParam);
  if (!callback.is_null()) {
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS, kInvalidParam,
                            std::remove_cvref_t<Results>()...);
  }
}

// The tiny ids of a conversion answer in user id order, and whom each
// names.
struct NamedTinyIDs {
  std::vector<uint64_t> tiny_ids;
  std::map<uint64_t, std::string> users;
};
NamedTinyIDs NameTinyIDs(const std::map<std::string, uint64_t>& ids);
// Gives each result whose tiny id |users| names that user id; returns the
// user ids of those whose result code is 0.
std::vector<std::string> NameResults(
    const std::map<uint64_t, std::string>& users,
    std::vector<FriendOperationResult>* results);

// One read of a list the service hands out page by page, each reply naming
// the start index of the next page (0 after the last). The requests of the
// read under way carry its id, so that answers of an earlier read, or of
// one ended (at Uninit), are known as stale. The service drives the
// paging, so it is bounded: at most kMaxPages pages, each starting past the
// one before.
class PagedRead {
 public:
  static constexpr int kMaxPages = 1000;
  static constexpr char kPagesDoNotEnd[] = "list pages do not end";

  bool running() const { return running_; }
  uint64_t id() const { return id_; }
  bool IsCurrent(uint64_t id) const { return running_ && id == id_; }
  // A new read, at its first page.
  void Start() {
    running_ = true;
    ++id_;
    pages_ = 1;
  }
  void End() {
    running_ = false;
    ++id_;
  }
  // Whether the page from |next_start_index| may follow the one from
  // |start_index|; counted when it may, logged when not.
  bool MayFollow(uint64_t start_index, uint64_t next_start_index);

 private:
  bool running_ = false;
  uint64_t id_ = 0;
  int pages_ = 0;
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_RELATIONSHIP_UTIL_H_
