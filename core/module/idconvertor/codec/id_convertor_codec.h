#ifndef CORE_MODULE_IDCONVERTOR_CODEC_ID_CONVERTOR_CODEC_H_
#define CORE_MODULE_IDCONVERTOR_CODEC_ID_CONVERTOR_CODEC_H_

#include <stdint.h>

#include <memory>
#include <set>
#include <string>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/codec/codec_interface.h"

namespace im {

// Keys of the reply dictionary of both id commands.
namespace id_key {
constexpr char kCode[] = "uint32_code";
constexpr char kErrorMessage[] = "bytes_err_msg";
constexpr char kPairs[] = "rpt_msg_jov_user_id";
constexpr char kTinyID[] = "uint64_tiny_id";
constexpr char kUserID[] = "bytes_open_id";
}  // namespace id_key

// The bodies of "openim.pbtinyidtouserid" and "openim.pbuseridtotinyid".
//
// Requests: 1: {1: sdk app id}, then one field 2 per id in ascending order:
// the tiny id itself (uint64), or a message {3: user id}.
// Replies of both: 1: {1: code, 2: error message}, 2: repeated pairs
// {3: user id, 4: tiny id}. Decoded into a dictionary holding "uint32_code"
// and "bytes_err_msg" (0 and empty; the head's code and message when it is
// not 0; 6001 "decode pb failed" for a body that does not parse) and, when
// the body parsed without an error code, "rpt_msg_jov_user_id": one
// dictionary per pair with "uint64_tiny_id" and "bytes_open_id" (absent
// fields as 0 and empty). An empty body decodes to code 0 without a list.
class IDConvertorCodec : public basic::ICodec {
 public:
  IDConvertorCodec();
  ~IDConvertorCodec() override;

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeFromTinyID(
      uint32_t sdk_app_id,
      const std::set<uint64_t>& tiny_ids);
  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeFromUserID(
      uint32_t sdk_app_id,
      const std::set<std::string>& user_ids);

  std::unique_ptr<imbase::Value> DecodeToUserID(
      const basic::YRCopyOnWriteBuffer& body);
  std::unique_ptr<imbase::Value> DecodeToTinyID(
      const basic::YRCopyOnWriteBuffer& body);

 private:
  static std::unique_ptr<imbase::Value> DecodeReply(
      const basic::YRCopyOnWriteBuffer& body);
};

}  // namespace im

#endif  // CORE_MODULE_IDCONVERTOR_CODEC_ID_CONVERTOR_CODEC_H_
