#ifndef CORE_MODULE_UTILITY_MESSAGE_ENCODER_CODEC_H_
#define CORE_MODULE_UTILITY_MESSAGE_ENCODER_CODEC_H_

#include <memory>
#include <vector>

#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_message.h"

namespace im {

// The message record: the one form in which a chat message travels between
// the library and the service (send requests, pushes, synchronisation,
// history and long-polling replies, merged-forward lists). Numbers are
// varints unless marked double; "send" fields are written only for a send
// request, "full" fields only for a merged-forward list.
//
// 1 head
//   1 routing head: 1 wire type (561 one-to-one, 564 group, 565 a copy from
//     another device of the user), 2 sub type (6; 94 for an online-only
//     group message), 3 one-to-one sequence, 4 random, 5 server time (full),
//     6 client time, 8 group sequence (full, group only); the numbers are
//     the low 32 bits of the message's.
//   2 content head
//     1 {3 client information: 1 business number, 2 service application
//       number, 3 device platform (only 1..5), 5 application id, 6 service
//       application number again, 11 platform name (read only)}
//     2 one-to-one routing (one-to-one only): 1 sender tiny id, 2 receiver
//       tiny id (swapped in a 565 copy), 5 and 6 the constant 5, 15 sender
//       face URL, 16 sender user id (full), 17 receiver user id (full)
//     4 group routing (group only): 1 sender tiny id, 3 the constant 5,
//       5 sender nick name (read only), 8 group name (read only), 11 sender
//       face URL (full), 12 group id, 14 sender member record (read only:
//       1 receive option, 2 role, 3 name card, 4 user fields {1 key,
//       2 text, 3 number}, 5 member fields {1 key, 2 text}), 15 sender user
//       id (full)
//   4 message information: 2 online flag (written only as 0), 5 status mark
//     (read only: 1 deleted, 2 revoked), 10 priority, 11 sender user id,
//     12 sender nick name, 14 offline push information (send), 18 each
//     at-mention user id, 19 sender role and 20 sender level (read only),
//     22 each at-mention {1 tiny id, 2 at-all flag}, 24 {1 excluded from
//     unread, 1 or 0}
// 2 body
//   1 element list: 2 one entry per element other than file and sound,
//     holding one of 1 text, 2 face, 4 image, 19 video, 31 custom,
//     32 location, 54 merged forward; 3 the first file element; 4 the first
//     sound element
//   2 notice content (read only; the content of a notice message)
//   4 cloud custom data
//
// Stateless; safe on any thread.
class MessageEncoderCodec {
 public:
  MessageEncoderCodec();
  virtual ~MessageEncoderCodec();

  // Writes |message| into |encoder|, the caller's record. |full| is false
  // for a send request and true for each message of a merged-forward list.
  // Only one-to-one and group messages are written: anything else is logged
  // and leaves the encoder as it was, as does a null encoder or message.
  // A second file or sound element has no place in the record and is left
  // out; an element of a notice kind writes no entry.
  static void Encode(basic::CPBMessageEncoder* encoder,
                     const Message* message,
                     bool full);
};

// The body of "im_open_msg.msg_remove": one record 1 per key, in order,
// holding 1 sender tiny id, 2 receiver tiny id, 3 sequence and 4 random
// (the low 32 bits of both). Null for an empty list.
class MessageRemoveCodec {
 public:
  MessageRemoveCodec();
  virtual ~MessageRemoveCodec();

  static std::unique_ptr<basic::YRCopyOnWriteBuffer> Encode(
      const std::vector<MessageKey>& keys);
};

}  // namespace im

#endif  // CORE_MODULE_UTILITY_MESSAGE_ENCODER_CODEC_H_
