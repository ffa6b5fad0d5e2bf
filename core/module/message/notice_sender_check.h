#ifndef CORE_MODULE_MESSAGE_NOTICE_SENDER_CHECK_H_
#define CORE_MODULE_MESSAGE_NOTICE_SENDER_CHECK_H_

#include "core/include/im_message.h"
#include "core/module/message/message_services.h"

namespace im {
namespace message {

// Whether the sender of the notice |notice| may send it; logged when not.
// Notices that act on the user's own state are obeyed only from senders
// entitled to send them:
//   read positions (92) and conversation changes (55): the user's own
//     account or the service;
//   a receipt (93): the reader it names, never the service;
//   a revoke (95): the service, an administrator, or the sender of every
//     message it revokes;
//   the log-upload request (34): the service or an administrator.
// Every other sub type passes. The service is a sender outside the users'
// tiny ids (not above 9999); administrators are the accounts the host
// named.
bool IsEntitledNoticeSender(const Message& notice, MessageServices* services);

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_NOTICE_SENDER_CHECK_H_
