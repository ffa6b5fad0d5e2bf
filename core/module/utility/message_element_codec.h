#ifndef CORE_MODULE_UTILITY_MESSAGE_ELEMENT_CODEC_H_
#define CORE_MODULE_UTILITY_MESSAGE_ELEMENT_CODEC_H_

#include <stdint.h>

#include "core/include/im_message.h"

namespace im {

namespace basic {
class CPBMessageDecoder;
class CPBMessageEncoder;
}  // namespace basic

// The local form of a message's elements: one protobuf entry per element,
// repeated under a field number the caller chooses (the stored message
// record uses 1, a conversation draft 4). It is never sent to the service.
//
// An entry holds one sub-record, chosen by the element type: 8 text, 9
// custom, 5 image, 6 sound, 16 video, 7 file, 11 location, 10 face, 18
// relay, 12 group tips. Elements of the other kinds (the notices) have no
// sub-record: their entry is empty, and an empty entry is not written.
//
// Reading appends the elements in the order of their entries. An entry
// that holds several sub-records makes one element for each, in the fixed
// order above. An entry or a sub-record that does not parse is skipped,
// the other elements are kept, and the message's skipped entries are
// logged once.
//
// Stateless.
class MessageElementCodec {
 public:
  // Group tips: the full list of group-information changes, one embedded
  // record per change in list order (see the source for its fields). The
  // compact record 5, which keeps one text per change kind of kinds 1 to 5,
  // is still written beside it for readers of that form; a record that has
  // this field is read from it alone.
  static constexpr uint32_t kGroupTipsInfoChangeListField = 15;

  MessageElementCodec() = default;

  // Appends one entry per element of |message| under |field|; a null
  // message adds nothing.
  void Encode(basic::CPBMessageEncoder& encoder,
              uint32_t field,
              const Message* message) const;
  // Appends to |message| the elements of the entries under |field|. False
  // when an entry or a sub-record could not be read (the others are read);
  // that is logged once.
  bool Decode(const basic::CPBMessageDecoder& decoder,
              uint32_t field,
              Message& message) const;
  // As Decode, without logging: the number of entries and sub-records that
  // could not be read, for a caller that logs the whole record once.
  uint32_t DecodeElements(const basic::CPBMessageDecoder& decoder,
                          uint32_t field,
                          Message& message) const;
};

}  // namespace im

#endif  // CORE_MODULE_UTILITY_MESSAGE_ELEMENT_CODEC_H_
