#ifndef CORE_MODULE_UTILITY_NOTICE_SENDER_CHECK_H_
#define CORE_MODULE_UTILITY_NOTICE_SENDER_CHECK_H_

#include <stdint.h>

#include "core/include/im_message.h"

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
//   a receipt (93): the reader it names, never the service;
//   a revoke (95): the service, an administrator, or the sender of every
//     message it revokes;
//   the log-upload request (34): the service or an administrator;
//   profile changes (33) and receive-option changes (98): the service.
// Every other sub type passes. The service names no user: its sender is
// outside the users' tiny ids (not above 9999, IsFromService); the
// administrators are the accounts the host named
// (SystemConfig::SetAdministratorUserIDs, IsFromAdministrator).
bool IsEntitledNoticeSender(const Message& notice, uint64_t self_tiny_id);

}  // namespace im

#endif  // CORE_MODULE_UTILITY_NOTICE_SENDER_CHECK_H_
