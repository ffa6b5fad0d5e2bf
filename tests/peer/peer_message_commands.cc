// The peer's message commands: sending text or custom data to a user or a
// group, cancelling a message still being sent, marking conversations read,
// revoking a message sent, reading a page of a conversation's history,
// finding stored messages by id, searching them by a keyword and deleting
// them on the service. Received messages arrive as
// "message.OnReceiveNewMessage" events, receipts and revokes as
// "message.OnReceiveMessageReceipt" and "message.OnReceiveMessageRevoked".

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/include/im_engine.h"
#include "core/include/im_message_element.h"
#include "core/include/im_message_param.h"
#include "tests/peer/peer_commands.h"
#include "tests/peer/peer_values.h"

namespace jov_peer {
namespace {

// "c2c" or "group", and the user or group it goes to.
std::unique_ptr<im::Message> NewMessage(const std::string& kind,
                                        const std::string& to) {
  auto message = std::make_unique<im::Message>();
  if (kind == "c2c") {
    message->message_type = im::MessageType::kC2C;
    message->receiver_user_id = to;
  } else if (kind == "group") {
    message->message_type = im::MessageType::kGroup;
    message->group_id = to;
  } else {
    return nullptr;
  }
  return message;
}

std::string SentJson(const std::unique_ptr<im::Message>& message) {
  return message ? MessageJson(*message) : "null";
}

std::string MessagesJson(
    const std::vector<std::unique_ptr<im::Message>>& messages) {
  return jov_test::JsonArrayOf(messages, SentJson);
}

std::string SearchResultJson(const im::MessageSearchResult& result) {
  return jov_test::JsonObject()
      .Int("conversation_type", result.conversation_type)
      .String("conversation_id", result.conversation_id)
      .Raw("message_id_list", jov_test::JsonStringArray(result.message_id_list))
      .Text();
}

// The result is the message as sent; the event peer.SendAccepted carries
// its id as soon as the engine has taken it.
JOV_PEER_COMMAND("send-text", "<c2c|group> <user or group> <text>") {
  if (!args.Between(3, 3))
    return reply.Usage();
  std::unique_ptr<im::Message> message = NewMessage(args[0], args[1]);
  if (!message)
    return reply.Usage();
  auto text = std::make_unique<im::TextElement>();
  text->content = args[2];
  message->elements.push_back(std::move(text));
  const im::MessageResult accepted = peer.engine()->SendMessage(
      std::move(message), nullptr,
      AnswerWith<std::unique_ptr<im::Message>>(reply, &SentJson));
  TellAccepted(peer, reply, "peer.SendAccepted", accepted);
}

// Custom data, as it is, in a message of one custom element; answered as
// send-text is.
JOV_PEER_COMMAND("send-custom", "<c2c|group> <user or group> <data>") {
  if (!args.Between(3, 3))
    return reply.Usage();
  std::unique_ptr<im::Message> message = NewMessage(args[0], args[1]);
  if (!message)
    return reply.Usage();
  auto custom = std::make_unique<im::CustomElement>();
  custom->data = args[2];
  message->elements.push_back(std::move(custom));
  peer.engine()->SendMessage(
      std::move(message), nullptr,
      AnswerWith<std::unique_ptr<im::Message>>(reply, &SentJson));
}

JOV_PEER_COMMAND("cancel-send", "<message id>") {
  if (!args.Between(1, 1))
    return reply.Usage();
  peer.engine()->CancelSendingMessage(
      args[0], AnswerWith<std::unique_ptr<im::Message>>(reply, &SentJson));
}

JOV_PEER_COMMAND("read-c2c", "<user> <read time>") {
  const std::optional<uint64_t> read_time = args.Uint(1);
  if (!args.Between(2, 2) || !read_time)
    return reply.Usage();
  peer.engine()->SetC2CMessageRead(args[0], *read_time, Answer(reply));
}

JOV_PEER_COMMAND("read-group", "<group> <read sequence>") {
  const std::optional<uint64_t> read_sequence = args.Uint(1);
  if (!args.Between(2, 2) || !read_sequence)
    return reply.Usage();
  peer.engine()->SetGroupMessageRead(args[0], *read_sequence, Answer(reply));
}

// The message as send-text answered it.
JOV_PEER_COMMAND("revoke", "<message json>") {
  const std::optional<jov_test::JsonValue> message = args.Json(0);
  if (!args.Between(1, 1) || !message)
    return reply.Usage();
  const jov_test::JsonValue& m = *message;
  im::MessageKey key;
  key.message_type =
      static_cast<im::MessageType>(m["message_type"].Int().value_or(0));
  key.is_message_sender = m["is_message_sender"].boolean();
  key.sender_user_id = m["sender_user_id"].text();
  key.receiver_user_id = m["receiver_user_id"].text();
  key.group_id = m["group_id"].text();
  key.client_time = m["client_time"].Uint().value_or(0);
  key.server_time = m["server_time"].Uint().value_or(0);
  key.sequence = m["sequence"].Uint().value_or(0);
  key.random = m["random"].Uint().value_or(0);
  peer.engine()->RevokeMessage(key, Answer(reply));
}

// The newest page of a conversation's history, stored messages and the
// service's (newest first).
JOV_PEER_COMMAND("history", "<c2c|group> <user or group> <count>") {
  const std::optional<uint64_t> count = args.Uint(2);
  if (!args.Between(3, 3) || !count || (args[0] != "c2c" && args[0] != "group"))
    return reply.Usage();
  im::MessageListGetOption option;
  option.count = static_cast<uint32_t>(*count);
  option.to_older_message = true;
  option.get_cloud_message = true;
  auto answer =
      AnswerWith<std::vector<std::unique_ptr<im::Message>>>(reply,
                                                            &MessagesJson);
  if (args[0] == "c2c")
    peer.engine()->GetC2CHistoryMessageList(args[1], option, std::move(answer));
  else
    peer.engine()->GetGroupHistoryMessageList(args[1], option,
                                              std::move(answer));
}

// The stored messages of the ids, as the engine's local lookup answers
// them (deleted ones included).
JOV_PEER_COMMAND("find-messages", "<message id>...") {
  if (args.size() == 0)
    return reply.Usage();
  peer.engine()->QueryLocalMessageByMessageID(
      args.From(0),
      AnswerWith<std::vector<std::unique_ptr<im::Message>>>(reply,
                                                            &MessagesJson));
}

// The engine's local search of one keyword in the messages' texts; the
// result is the list of conversations with their message ids.
JOV_PEER_COMMAND("search-text", "<keyword>") {
  if (!args.Between(1, 1))
    return reply.Usage();
  im::MessageSearchParam param;
  param.keyword_list = {args[0]};
  param.search_field_list = {1};
  peer.engine()->QueryLocalMessageBySearchKey(
      param,
      AnswerWith<const std::vector<im::MessageSearchResult>&>(
          reply, [](const std::vector<im::MessageSearchResult>& results) {
            return jov_test::JsonArrayOf(results, SearchResultJson);
          }));
}

// Finds the stored messages of the ids and deletes them on the service
// (the engine's cloud delete of their keys); the answer is the delete's, or
// the lookup's when it failed.
JOV_PEER_COMMAND("delete-cloud", "<message id>...") {
  if (args.size() == 0)
    return reply.Usage();
  im::IMEngine* engine = peer.engine();
  engine->QueryLocalMessageByMessageID(
      args.From(0),
      [engine, reply](const int& code, const std::string& message,
                      std::vector<std::unique_ptr<im::Message>> found) {
        if (code != 0)
          return reply(code, message);
        std::vector<im::MessageKey> keys;
        for (const std::unique_ptr<im::Message>& item : found)
          keys.push_back(item->GetMessageKey());
        engine->DeleteCloudMessageList(keys, Answer(reply));
      });
}

}  // namespace
}  // namespace jov_peer
