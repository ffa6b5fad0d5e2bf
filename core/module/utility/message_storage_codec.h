#ifndef CORE_MODULE_UTILITY_MESSAGE_STORAGE_CODEC_H_
#define CORE_MODULE_UTILITY_MESSAGE_STORAGE_CODEC_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/include/im_message.h"
#include "core/module/utility/message_element_codec.h"

namespace im {

// The stored message record: everything of a message that has no column of
// its own in table `message`, kept in the row's `content` blob. It is a
// protobuf record by field number (never sent to the service):
//
//   1 repeated entries  the elements (MessageElementCodec, field 1)
//   2 int32             local custom number
//   3 bytes             local custom data
//   4 record            sender profile: 1 user id, 2 nick name, 3 face URL,
//                       5 uint32 level, 6 uint32 role
//   5 record            sender's member record: 1 user id, 2 uint64 receive
//                       option, 3 name card, 4 uint64 role (both widened with
//                       their sign)
//   6 record            offline push, only when the message has it:
//                       1 description, 2 extension
//   7 repeated record   at-mentions: 1 user id, 2 uint64 tiny id, 3 uint32
//                       at-all (1 or 0)
//   8 bytes             cloud custom data
//   9 record            1 uint32 excluded from unread (1 or 0)
//
// Records up to kMaxRecordSize bytes are written whole: no content is ever
// dropped to make a record fit. The limit only bounds what a single row may
// hold; a larger message is refused, and it is up to the caller to report
// that.
//
// Reading never fails for a part: a record that parses is read, and any
// sub-record or element entry in it that does not is skipped and logged
// once for the message, keeping everything else. A stored message always
// reads back as not online-only.
//
// Stateless.
class MessageStorageCodec {
 public:
  // Far above the largest message the service delivers in one frame.
  static constexpr size_t kMaxRecordSize = 16 * 1024 * 1024;

  MessageStorageCodec() = default;
  MessageStorageCodec(const MessageStorageCodec&) = delete;
  MessageStorageCodec& operator=(const MessageStorageCodec&) = delete;

  // Writes the record of |message| into |out| (replacing its bytes). False,
  // logged, for a null message or a record larger than kMaxRecordSize.
  bool Encode(const Message* message, std::vector<uint8_t>& out) const;

  // Reads a record into |message|. False when the bytes are not a record
  // (an empty blob included): the message is left as it was. True once the
  // record parses, even when some of its parts could not be read (they were
  // skipped and logged).
  bool Decode(const std::vector<uint8_t>& in, Message& message) const;
  bool Decode(const uint8_t* data, size_t size, Message& message) const;

 private:
  MessageElementCodec element_codec_;
};

}  // namespace im

#endif  // CORE_MODULE_UTILITY_MESSAGE_STORAGE_CODEC_H_
