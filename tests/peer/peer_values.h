#ifndef TESTS_PEER_PEER_VALUES_H_
#define TESTS_PEER_PEER_VALUES_H_

#include <map>
#include <string>

#include "core/include/im_conversation.h"
#include "core/include/im_group.h"
#include "core/include/im_message.h"
#include "core/include/im_message_param.h"
#include "core/include/im_relationship.h"
#include "tests/support/test_json.h"

// The JSON objects the peer prints for the engine's records, in events and
// in answers. Members are named as the records' fields; enumerations are
// their numbers; byte strings are printed as they are (JSON-escaped).

namespace jov_peer {

// An object of the map's entries.
std::string StringMapJson(const std::map<std::string, std::string>& map);

std::string UserJson(const im::UserInfo& user);
// The profile's members and the friendship's.
std::string FriendJson(const im::FriendInfo& friend_info);
std::string FriendApplicationJson(const im::FriendApplication& application);

std::string GroupInfoJson(const im::GroupInfo& group);
std::string GroupMemberJson(const im::GroupMemberInfo& member);
std::string GroupInfoChangeJson(const im::GroupInfoChangeItem& item);
std::string GroupMemberChangeJson(const im::GroupMemberInfoChangeItem& item);
std::string GroupApplicationJson(const im::GroupApplication& application);

std::string MessageKeyJson(const im::MessageKey& key);
// The identity, the state and the elements (type, description, and the
// content of text and custom elements); "id" is the message's unique id.
std::string MessageJson(const im::Message& message);
std::string ReceiptJson(const im::ReceiptInfo& receipt);

std::string ConversationKeyJson(const im::ConversationKey& key);
// "key" is the key's text ("c2c_bob"); the last message by its unique id;
// "group_at_infos" the mentions kept, each with the notice that carried it.
std::string ConversationJson(const im::Conversation& conversation);

}  // namespace jov_peer

#endif  // TESTS_PEER_PEER_VALUES_H_
