/*
 * Checks that sender and receiver each need no naming or are in the given set of unknown users.
 */
#include "core/module/message/unnamed_users.h"

#include <string>

#include "core/module/utility/module_util.h"

namespace im {
namespace message {

bool NamesOnlyUnknownUsers(const Message& message,
                           const std::set<uint64_t>& unknown) {
  auto named_or_unknown = [&unknown](uint64_t tiny_id,
                                     const std::string& user_id) {
    // With 5 in the set, a nameless sender 5 passes; a nameless sender with another valid id
    // fails.
    return !IsValidTinyID(tiny_id) || !user_id.empty() ||
           unknown.count(tiny_id) != 0;
  };
  return named_or_unknown(message.sender_tiny_id, message.sender_user_id) &&
         named_or_unknown(message.receiver_tiny_id, message.receiver_user_id);
}

}  // namespace message
}  // namespace im
