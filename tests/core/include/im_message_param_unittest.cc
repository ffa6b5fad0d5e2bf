/*
 * Checks the option and parameter structures for listing, searching and downloading messages, and
 * the log text of a receipt. The list option and the search parameter may each hold a key behind
 * an owning pointer. The tests therefore copy and assign such objects, destroy the source and only
 * then read the copies, which must have a key of their own. Position() supplies the key for the
 * list tests. The remaining checks fix defaults and texts.
 */
#include "core/include/im_message_param.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace im {
namespace {

// Only three fields are set, so the expected text can also show the key's defaults, such as
// is_message_sender true and client_time 0.
MessageKey Position() {
  MessageKey key;
  key.message_type = MessageType::kC2C;
  key.sender_user_id = "a";
  key.sequence = 9;
  return key;
}

// A missing position is written as "<nullptr>" instead of being left out, so the line has the same
// fields with and without one. Both forms end in "|".
TEST(MessageListGetOptionTest, DefaultText) {
  MessageListGetOption option;
  EXPECT_EQ(
      "count:0|to_older_message:true|get_cloud_message:true|"
      "from_position:<nullptr>|",
      option.ToString());
}

TEST(MessageListGetOptionTest, TextWithAPosition) {
  MessageListGetOption option;
  option.count = 20;
  // Both flags are true by default; setting them to false shows that the text follows the values.
  option.to_older_message = false;
  option.get_cloud_message = false;
  option.from_position = std::make_unique<MessageKey>(Position());
  EXPECT_EQ(
      "count:20|to_older_message:false|get_cloud_message:false|"
      "from_position:<message_type:c2c|is_message_sender:true|"
      "sender_user_id:a|sender_tiny_id:0|receiver_user_id:|"
      "receiver_tiny_id:0|group_id:|client_time:0|server_time:0|sequence:9|"
      "random:0>|",
      option.ToString());
}

TEST(MessageListGetOptionTest, CopiesOwnTheirPosition) {
  auto source = std::make_unique<MessageListGetOption>();
  source->from_position = std::make_unique<MessageKey>(Position());
  source->count = 5;
  source->to_older_message = false;
  MessageListGetOption copy(*source);
  MessageListGetOption assigned;
  // Assignment to an existing object is separate code from the copy constructor, so both are tried
  // on the same source.
  assigned = *source;
  // Remembered only to compare addresses. The key it points to is destroyed by the reset below, so
  // it must not be dereferenced.
  const MessageKey* source_position = source->from_position.get();
  source.reset();

  for (const MessageListGetOption* option : {&copy, &assigned}) {
    // ASSERT leaves the test at once when the position is null, as the following lines dereference
    // it.
    ASSERT_NE(nullptr, option->from_position);
    EXPECT_NE(source_position, option->from_position.get());
    EXPECT_EQ(9u, option->from_position->sequence);
    EXPECT_EQ(5u, option->count);
    EXPECT_FALSE(option->to_older_message);
    EXPECT_TRUE(option->get_cloud_message);
  }

  // Assigning an option without a position removes the destination's.
  assigned = MessageListGetOption();
  EXPECT_EQ(nullptr, assigned.from_position);
  EXPECT_TRUE(assigned.to_older_message);

  // Self-assignment, written through a reference because compilers may warn about the direct form.
  // The key has to stay the same object: dropping the old position before copying would lose
  // sequence 9.
  const MessageListGetOption& same = copy;
  const MessageKey* kept = copy.from_position.get();
  copy = same;
  EXPECT_EQ(kept, copy.from_position.get());
  EXPECT_EQ(9u, copy.from_position->sequence);
}

TEST(MessageSearchParamTest, DefaultsAndDeepCopies) {
  MessageSearchParam param;
  EXPECT_EQ(nullptr, param.conversation_key);
  EXPECT_EQ(0u, param.search_time_position);
  EXPECT_EQ(0u, param.search_time_period);

  auto source = std::make_unique<MessageSearchParam>();
  source->keyword_list = {"k"};
  source->search_field_list = {1, 2};
  source->sender_list = {"s"};
  source->message_type_list = {1, 10};
  source->conversation_key =
      std::make_unique<ConversationKey>(ConversationType::kGroup, "g");
  source->search_time_position = 100;
  source->search_time_period = 50;
  MessageSearchParam copy(*source);
  MessageSearchParam assigned;
  assigned = *source;
  source.reset();

  for (const MessageSearchParam* p : {&copy, &assigned}) {
    EXPECT_EQ(std::vector<std::string>{"k"}, p->keyword_list);
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), p->search_field_list);
    EXPECT_EQ(std::vector<std::string>{"s"}, p->sender_list);
    EXPECT_EQ((std::vector<uint32_t>{1, 10}), p->message_type_list);
    ASSERT_NE(nullptr, p->conversation_key);
    // The key's text joins type and id, so "group_g" checks both in one comparison.
    EXPECT_EQ("group_g", p->conversation_key->ToString());
    EXPECT_EQ(100u, p->search_time_position);
    EXPECT_EQ(50u, p->search_time_period);
  }
  // Assigning a parameter without a key must remove the old "group_g" key; copying only when the
  // source has one would leave it behind.
  assigned = MessageSearchParam();
  EXPECT_EQ(nullptr, assigned.conversation_key);
}

TEST(MessageParamTest, DownloadParamDefaults) {
  DownloadParam param;
  EXPECT_EQ(DownloadFlag::kDirectDownload, param.download_flag);
  EXPECT_EQ(FileType::kOther, param.download_type);
  // Checked as a number too, since the comparison by name would still pass if the enumerator were
  // renumbered.
  EXPECT_EQ(255, static_cast<int32_t>(param.download_type));
  EXPECT_EQ(BusinessID::kDefault, param.business_id);
  EXPECT_TRUE(param.url.empty());
  EXPECT_TRUE(param.uuid.empty());
  EXPECT_TRUE(param.file_path.empty());
}

TEST(MessageParamTest, ReceiptText) {
  ReceiptInfo receipt;
  receipt.user_id = "bob";
  // Set but absent from the expected text: a receipt is logged with its user id and timestamp
  // only.
  receipt.tiny_id = 3;
  receipt.receipt_timestamp = 1700000000;
  EXPECT_EQ("user_id:bob|receipt_timestamp:1700000000", receipt.ToString());
}

}  // namespace
}  // namespace im
