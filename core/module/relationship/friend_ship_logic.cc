#include "core/module/relationship/friend_ship_logic.h"

#include <set>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/relationship/codec/friend_ship_codec.h"
#include "core/module/relationship/codec/relationship_codec_util.h"
#include "core/module/relationship/relationship_services.h"

namespace im {
namespace relationship {

namespace {

using common::util::FormatString;

constexpr char kInvalidParamMessage[] = "invalid param";
constexpr char kConvertFailedMessage[] = "convert userid to tinyid failed";

std::string Hex(const basic::YRCopyOnWriteBuffer& body) {
  return common::util::Binary2String(body.cdata(), body.size());
}

void LogError(int code, const std::string& message) {
  JOV_LOG(kError, FormatString("error_code:%d|error_message:%s", code,
                               message.c_str()));
}

void LogRequest(const char* command, const basic::YRCopyOnWriteBuffer& body) {
  JOV_LOG(kTest, FormatString("request|%s|pb:%s", command, Hex(body).c_str()));
}

void LogResponse(int code,
                 const std::string& message,
                 const basic::YRCopyOnWriteBuffer& body) {
  JOV_LOG(kTest, FormatString("response|error code:%d|error message:%s|pb:%s",
                              code, message.c_str(), Hex(body).c_str()));
}

std::unique_ptr<common::Packet> MakePacket(
    const char* command,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body) {
  auto packet = std::make_unique<common::Packet>();
  packet->SetCommand(command);
  if (body)
    packet->SetData(std::move(*body));
  return packet;
}

}  // namespace

FriendshipLogic::FriendshipLogic(RelationshipServices* services)
    : services_(services) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

FriendshipLogic::~FriendshipLogic() = default;

void FriendshipLogic::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

void FriendshipLogic::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  operation_callbacks_.AbortAll();
  delete_callbacks_.AbortAll();
  check_callbacks_.AbortAll();
}

void FriendshipLogic::SetObserver(Observer* observer) {
  observer_ = observer;
}

// ---- Adding a friend ----

void FriendshipLogic::AddFriend(const AddFriendParam& param,
                                OperationCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (param.user_id.empty() || param.add_type == FriendType{}) {
    JOV_LOG(kError, kInvalidParamMessage);
    if (!callback.is_null()) {
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                              kInvalidParamMessage, FriendOperationResult());
    }
    return;
  }
  const uint64_t id = operation_callbacks_.Add(std::move(callback));
  services_->GetTinyIDByUserID(
      {param.user_id},
      imbase::BindOnce(&FriendshipLogic::HandleIDConvertResponseForAddFriend,
                       imbase::Unretained(this), id, param));
}

void FriendshipLogic::HandleIDConvertResponseForAddFriend(
    uint64_t id,
    AddFriendParam param,
    const std::map<std::string, uint64_t>& ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!operation_callbacks_.Has(id))
    return;
  if (ids.empty()) {
    JOV_LOG(kError, kConvertFailedMessage);
    operation_callbacks_.Answer(id, common::ERR_CONVERT_USER_ID_FAILED,
                                kConvertFailedMessage, FriendOperationResult());
    return;
  }
  param.tiny_id = ids.begin()->second;
  SendAddFriendRequest(id, param);
}

void FriendshipLogic::SendAddFriendRequest(uint64_t id,
                                           const AddFriendParam& param) {
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      FriendshipCodec::EncodeAddFriendRequest(services_->GetSelfTinyID(),
                                              param);
  if (body)
    LogRequest(kAddCommand, *body);
  services_->Send(MakePacket(kAddCommand, std::move(body)),
                  imbase::BindOnce(&FriendshipLogic::HandleAddFriendResponse,
                                   imbase::Unretained(this), id, param));
}

void FriendshipLogic::HandleAddFriendResponse(
    uint64_t id,
    const AddFriendParam& param,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!operation_callbacks_.Has(id))
    return;
  LogResponse(code, message, body);
  if (code != common::ERR_SUCC) {
    LogError(code, message);
    operation_callbacks_.Answer(id, code, message, FriendOperationResult());
    return;
  }
  FriendOperationResult result;
  result.user_id = param.user_id;
  const imbase::Value reply =
      FriendshipCodec::DecodeAddFriendResponse(body, &result);
  const int reply_code = ReplyCode(reply);
  if (reply_code != common::ERR_SUCC) {
    LogError(reply_code, ReplyMessage(reply));
    operation_callbacks_.Answer(id, reply_code, ReplyMessage(reply),
                                FriendOperationResult());
    return;
  }
  if (result.result_code == 0 && observer_)
    observer_->OnAddFriendsSuccess({param.user_id});
  operation_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage, result);
}

// ---- Answering a friend application ----

void FriendshipLogic::RespondFriendAppliction(const FriendResponse& response,
                                              OperationCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (response.user_id.empty() || response.response_type == 0) {
    JOV_LOG(kError, kInvalidParamMessage);
    if (!callback.is_null()) {
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                              kInvalidParamMessage, FriendOperationResult());
    }
    return;
  }
  const uint64_t id = operation_callbacks_.Add(std::move(callback));
  services_->GetTinyIDByUserID(
      {response.user_id},
      imbase::BindOnce(
          &FriendshipLogic::HandleIDConvertResponseForRespondAppliction,
          imbase::Unretained(this), id, response));
}

void FriendshipLogic::HandleIDConvertResponseForRespondAppliction(
    uint64_t id,
    FriendResponse response,
    const std::map<std::string, uint64_t>& ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!operation_callbacks_.Has(id))
    return;
  if (ids.empty()) {
    JOV_LOG(kError, kConvertFailedMessage);
    operation_callbacks_.Answer(id, common::ERR_CONVERT_USER_ID_FAILED,
                                kConvertFailedMessage, FriendOperationResult());
    return;
  }
  response.tiny_id = ids.begin()->second;
  SendRespondFriendApplictionRequest(id, response);
}

void FriendshipLogic::SendRespondFriendApplictionRequest(
    uint64_t id,
    const FriendResponse& response) {
  services_->Send(
      MakePacket(kResponseCommand,
                 FriendshipCodec::EncodeRespondFriendApplicationRequest(
                     services_->GetSelfTinyID(), response)),
      imbase::BindOnce(&FriendshipLogic::HandleRespondFriendApplictionResponse,
                       imbase::Unretained(this), id, response));
}

void FriendshipLogic::HandleRespondFriendApplictionResponse(
    uint64_t id,
    const FriendResponse& response,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!operation_callbacks_.Has(id))
    return;
  if (code != common::ERR_SUCC) {
    LogError(code, message);
    operation_callbacks_.Answer(id, code, message, FriendOperationResult());
    return;
  }
  FriendOperationResult result;
  result.user_id = response.user_id;
  const imbase::Value reply =
      FriendshipCodec::DecodeRespondFriendApplicationResponse(body, &result);
  const int reply_code = ReplyCode(reply);
  if (reply_code != common::ERR_SUCC) {
    LogError(reply_code, ReplyMessage(reply));
    operation_callbacks_.Answer(id, reply_code, ReplyMessage(reply),
                                FriendOperationResult());
    return;
  }
  // Only an answer the service took makes a friend.
  const bool accepted =
      response.response_type == 1 || response.response_type == 2;
  if (accepted && result.result_code == 0 && observer_)
    observer_->OnAddFriendsSuccess({response.user_id});
  operation_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage, result);
}

// ---- Deleting friends ----

void FriendshipLogic::DeleteFriends(const std::vector<std::string>& user_ids,
                                    FriendType type,
                                    OperationListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (user_ids.empty() || type == FriendType{}) {
    JOV_LOG(kError, kInvalidParamMessage);
    if (!callback.is_null()) {
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                              kInvalidParamMessage,
                              std::vector<FriendOperationResult>());
    }
    return;
  }
  const uint64_t id = delete_callbacks_.Add(std::move(callback));
  services_->GetTinyIDByUserID(
      std::set<std::string>(user_ids.begin(), user_ids.end()),
      imbase::BindOnce(
          &FriendshipLogic::HandleIDConvertResponseForDeleteFriends,
          imbase::Unretained(this), id, type));
}

void FriendshipLogic::HandleIDConvertResponseForDeleteFriends(
    uint64_t id,
    FriendType type,
    const std::map<std::string, uint64_t>& ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!delete_callbacks_.Has(id))
    return;
  if (ids.empty()) {
    JOV_LOG(kError, kConvertFailedMessage);
    delete_callbacks_.Answer(id, common::ERR_CONVERT_USER_ID_FAILED,
                             kConvertFailedMessage,
                             std::vector<FriendOperationResult>());
    return;
  }
  SendDeleteFriendsRequest(id, type, ids);
}

void FriendshipLogic::SendDeleteFriendsRequest(
    uint64_t id,
    FriendType type,
    const std::map<std::string, uint64_t>& ids) {
  std::vector<uint64_t> tiny_ids;
  std::map<uint64_t, std::string> users;
  for (const auto& [user_id, tiny_id] : ids) {
    tiny_ids.push_back(tiny_id);
    users[tiny_id] = user_id;
  }
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      FriendshipCodec::EncodeDeleteFriendsRequest(services_->GetSelfTinyID(),
                                                  type, tiny_ids);
  if (body)
    LogRequest(kDeleteCommand, *body);
  services_->Send(
      MakePacket(kDeleteCommand, std::move(body)),
      imbase::BindOnce(&FriendshipLogic::HandleDeleteFriendsResponse,
                       imbase::Unretained(this), id, std::move(users)));
}

void FriendshipLogic::HandleDeleteFriendsResponse(
    uint64_t id,
    const std::map<uint64_t, std::string>& users,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!delete_callbacks_.Has(id))
    return;
  LogResponse(code, message, body);
  std::vector<FriendOperationResult> results;
  imbase::Value reply = MakeReply(static_cast<uint32_t>(code), message);
  if (code == common::ERR_SUCC)
    reply = FriendshipCodec::DecodeDeleteFriendsResponse(body, &results);
  const int reply_code = ReplyCode(reply);
  if (reply_code != common::ERR_SUCC) {
    LogError(reply_code, ReplyMessage(reply));
    delete_callbacks_.Answer(id, reply_code, ReplyMessage(reply),
                             std::vector<FriendOperationResult>());
    return;
  }
  std::vector<std::string> deleted;
  for (FriendOperationResult& result : results) {
    auto found = users.find(result.tiny_id);
    if (result.result_code == 0 && found != users.end()) {
      result.user_id = found->second;
      deleted.push_back(found->second);
    }
  }
  if (observer_)
    observer_->OnDeleteFriendsSuccess(deleted);
  delete_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage, results);
}

// ---- Checking relations ----

void FriendshipLogic::CheckFriends(const std::vector<std::string>& user_ids,
                                   FriendType type,
                                   CheckListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (user_ids.empty() || type == FriendType{}) {
    JOV_LOG(kError, kInvalidParamMessage);
    if (!callback.is_null()) {
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                              kInvalidParamMessage,
                              std::vector<FriendCheckResult>());
    }
    return;
  }
  const uint64_t id = check_callbacks_.Add(std::move(callback));
  services_->GetTinyIDByUserID(
      std::set<std::string>(user_ids.begin(), user_ids.end()),
      imbase::BindOnce(&FriendshipLogic::HandleIDConvertResponseForCheckFriends,
                       imbase::Unretained(this), id, type));
}

void FriendshipLogic::HandleIDConvertResponseForCheckFriends(
    uint64_t id,
    FriendType type,
    const std::map<std::string, uint64_t>& ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!check_callbacks_.Has(id))
    return;
  if (ids.empty()) {
    JOV_LOG(kError, kConvertFailedMessage);
    check_callbacks_.Answer(id, common::ERR_CONVERT_USER_ID_FAILED,
                            kConvertFailedMessage,
                            std::vector<FriendCheckResult>());
    return;
  }
  SendCheckFriendsRequest(id, type, ids);
}

void FriendshipLogic::SendCheckFriendsRequest(
    uint64_t id,
    FriendType type,
    const std::map<std::string, uint64_t>& ids) {
  std::vector<uint64_t> tiny_ids;
  std::map<uint64_t, std::string> users;
  for (const auto& [user_id, tiny_id] : ids) {
    tiny_ids.push_back(tiny_id);
    users[tiny_id] = user_id;
  }
  services_->Send(
      MakePacket(kCheckCommand,
                 FriendshipCodec::EncodeCheckFriendsRequest(
                     services_->GetSelfTinyID(), type, tiny_ids)),
      imbase::BindOnce(&FriendshipLogic::HandleCheckFriendsResponse,
                       imbase::Unretained(this), id, std::move(users)));
}

void FriendshipLogic::HandleCheckFriendsResponse(
    uint64_t id,
    const std::map<uint64_t, std::string>& users,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!check_callbacks_.Has(id))
    return;
  std::vector<FriendCheckResult> results;
  imbase::Value reply = MakeReply(static_cast<uint32_t>(code), message);
  if (code == common::ERR_SUCC)
    reply = FriendshipCodec::DecodeCheckFriendsResponse(body, &results);
  const int reply_code = ReplyCode(reply);
  if (reply_code != common::ERR_SUCC) {
    LogError(reply_code, ReplyMessage(reply));
    check_callbacks_.Answer(id, reply_code, ReplyMessage(reply),
                            std::vector<FriendCheckResult>());
    return;
  }
  for (FriendCheckResult& result : results) {
    auto found = users.find(result.tiny_id);
    if (result.result_code == 0 && found != users.end())
      result.user_id = found->second;
  }
  check_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage, results);
}

}  // namespace relationship
}  // namespace im
