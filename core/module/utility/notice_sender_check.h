#ifndef CORE_MODULE_UTILITY_NOTICE_SENDER_CHECK_H_
#define CORE_MODULE_UTILITY_NOTICE_SENDER_CHECK_H_

#include <stdint.h>

#include <vector>

#include "core/include/im_message.h"
#include "core/include/im_message_param.h"

namespace im {

// Whether the sender of the one-to-one notice |notice| may send it; logged
// when not. Every module that lets a notice change state asks this one
// rule, with the logged-in user's tiny id |self_tiny_id|:
//   read positions (92) and conversation changes (55): the user's own
//     account or the service;
//   friendship changes (32: friends, black list, applications): the user's
//     own account or the service, and another user only for a notice that
//     adds nothing but applications that user made (their application to
//     the user);
//   a receipt (93): a user, never the service; that the reader it names is
//     its sender is checked on the receipts once decoded
//     (IsReceiptOfItsSender);
//   a revoke (95): anyone; what it may revoke is judged message by message:
//     the service and an administrator revoke any message
//     (MayRevokeOthersMessages), anyone else only a stored message whose
//     stored sender they are;
//   the log-upload request (34): the service or an administrator;
//   profile changes (33) and receive-option changes (98): the service.
// Every other sub type passes. The service names no user: its sender is
// outside the users' tiny ids (not above 9999) and carries no user id
// (IsFromService); the administrators are the accounts the host named
// (SystemConfig::SetAdministratorUserIDs, IsFromAdministrator). The
// content of a notice is never read here: whoever reads it decodes it once.
bool IsEntitledNoticeSender(const Message& notice, uint64_t self_tiny_id);

// The same judged on the head of |head| alone (its sub type and the sender
// the service stamped), before its content is read: false, logged, when no
// content could entitle its sender, true when its sender is entitled or
// only the content can tell (a friendship change from another user), in
// which case IsEntitledNoticeSender judges it once it is read.
bool MayBeEntitledNoticeSender(const Message& head, uint64_t self_tiny_id);

// Whether every receipt decoded from the receipt notice |notice| names its
// sender as the reader; logged when not.
bool IsReceiptOfItsSender(const Message& notice,
                          const std::vector<ReceiptInfo>& receipts);

// Whether the revoke notice |notice| may revoke messages that its sender
// did not send: it comes from the service or from an administrator.
bool MayRevokeOthersMessages(const Message& notice);

}  // namespace im

#endif  // CORE_MODULE_UTILITY_NOTICE_SENDER_CHECK_H_
