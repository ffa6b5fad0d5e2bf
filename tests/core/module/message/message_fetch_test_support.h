/*
 * Decodes request bytes into protobuf messages a test can inspect, and builds the serialized
 * replies it answers with. Ramble traffic is nested: head and body are serialized separately,
 * packed into one frame, and the frame travels inside an outer message, so requests are unwrapped
 * from the outside in and replies built from the inside out. Group fetch and failure replies are
 * plain messages with no frame. The functions share no state.
 */
#ifndef TESTS_CORE_MODULE_MESSAGE_MESSAGE_FETCH_TEST_SUPPORT_H_
#define TESTS_CORE_MODULE_MESSAGE_MESSAGE_FETCH_TEST_SUPPORT_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "message_fetch.pb.h"
#include "tests/service/message_fetch_service.h"

// Requests of the message fetches as the service reads them, and replies
// as it writes them, with the service's own classes.

namespace im {
namespace message {
namespace test {

using jov::standin::MessageRecord;

struct RambleRequestParts {
  jov::standin::RambleRequestHead head;
  jov::standin::RambleRequestBody body;
};

// The EXPECT checks record a failure without returning, so after a bad parse the caller still gets
// parts, possibly empty or incomplete.
inline RambleRequestParts ParseRamble(const std::string& bytes) {
  RambleRequestParts parts;
  jov::standin::RambleRequest request;
  std::string head;
  std::string body;
  EXPECT_TRUE(request.ParseFromString(bytes));
  EXPECT_TRUE(jov_stand_in::UnpackRambleFrame(request.outer().inner().frame(),
                                              &head, &body));
  EXPECT_TRUE(parts.head.ParseFromString(head));
  EXPECT_TRUE(parts.body.ParseFromString(body));
  return parts;
}

// A reply of |records| (oldest first) and |flags| (one per record, 0 when
// absent).
inline std::string RambleReply(const std::vector<MessageRecord>& records,
                               bool complete,
                               const std::vector<uint32_t>& flags = {}) {
  jov::standin::RambleReplyHead head;
  head.mutable_result()->set_code(0);
  jov::standin::RambleReplyBody body;
  body.mutable_state()->set_complete(complete);
  jov::standin::RambleItems* list = body.mutable_list();
  for (size_t i = 0; i < records.size(); ++i) {
    jov::standin::RambleItem* item = list->add_items();
    // Flags pair with records by index: flags {7} with two records gives 7, then 0; surplus flags
    // are ignored.
    item->mutable_information()->set_flag(i < flags.size() ? flags[i] : 0);
    *item->mutable_message() = records[i];
  }
  jov::standin::RambleReply reply;
  // Success is stated twice, in the framed head and here in the outer reply.
  reply.mutable_result()->set_code(0);
  reply.set_frame(jov_stand_in::PackRambleFrame(head.SerializeAsString(),
                                                body.SerializeAsString()));
  return reply.SerializeAsString();
}

// Message appears only in the return type, so callers must name it explicitly.
template <typename Message>
Message Parse(const std::string& bytes) {
  Message message;
  EXPECT_TRUE(message.ParseFromString(bytes));
  return message;
}

// A reply of |records| (newest first).
inline std::string GroupFetchReply(const std::vector<MessageRecord>& records,
                                   bool complete) {
  jov::standin::GroupFetchReply reply;
  reply.mutable_result()->set_code(0);
  for (const MessageRecord& record : records)
    *reply.add_messages() = record;
  reply.set_complete(complete ? 1 : 0);
  return reply.SerializeAsString();
}

// Reply needs a result with a code and a message; its other fields stay unset.
template <typename Reply>
std::string FailureReply(uint32_t code, const std::string& text) {
  Reply reply;
  reply.mutable_result()->set_code(code);
  reply.mutable_result()->set_message(text);
  return reply.SerializeAsString();
}

}  // namespace test
}  // namespace message
}  // namespace im

#endif  // TESTS_CORE_MODULE_MESSAGE_MESSAGE_FETCH_TEST_SUPPORT_H_
