#include "core/module/idconvertor/id_convertor.h"

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "base/logging.h"
#include "base/memory/scoped_refptr.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/longconnection/packet.h"
#include "core/common/notification_center.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"
#include "core/common/util/common_util.h"
#include "core/module/idconvertor/codec/id_convertor_codec.h"
#include "core/module/idconvertor/id_direction.h"
#include "core/module/utility/module_util.h"

namespace im {

namespace {

using common::util::FormatString;

// The login now current: its ticket, when it can ask the service (it has
// an application id); null otherwise. Each login makes a ticket of its own
// current.
scoped_refptr<common::Ticket> CurrentLogin() {
  scoped_refptr<common::Ticket> ticket =
      common::SystemConfig::GetInstance()->GetLoginUserTicket();
  return ticket && ticket->sdk_app_id != 0 ? ticket : nullptr;
}

// Moves at most |count| ids, the smallest, out of |ids|.
template <typename Key>
std::set<Key> TakeFirst(std::set<Key>* ids, size_t count) {
  std::set<Key> taken;
  while (!ids->empty() && taken.size() < count)
    taken.insert(ids->extract(ids->begin()));
  return taken;
}

void SendRequest(const char* command,
                 std::unique_ptr<basic::YRCopyOnWriteBuffer> body,
                 common::SendPacketCallback completion) {
  basic::YRCopyOnWriteBuffer data = body ? *body : basic::YRCopyOnWriteBuffer();
  JOV_LOG(kTest,
          FormatString(
              "request|command:%s|pb:%s", command,
              common::util::Binary2String(data.cdata(), data.size()).c_str()));
  auto packet = std::make_unique<common::Packet>();
  packet->SetCommand(command);
  packet->SetData(std::move(data));
  common::LongConnection::GetInstance()->Send(std::move(packet),
                                              std::move(completion));
}

// The pair list of a reply, or null (logged) when the request failed or the
// reply holds none.
std::unique_ptr<imbase::Value> ReadPairs(
    int code,
    const std::string& message,
    std::unique_ptr<imbase::Value> (IDConvertorCodec::*decode)(
        const basic::YRCopyOnWriteBuffer&),
    const basic::YRCopyOnWriteBuffer& body) {
  JOV_LOG(kTest,
          FormatString(
              "response|error code:%d|error message:%s|pb:%s", code,
              message.c_str(),
              common::util::Binary2String(body.cdata(), body.size()).c_str()));
  if (code != 0) {
    LogFailureLine(
        code, message,
        FormatString("error code:%d|error message:%s", code, message.c_str()));
    return nullptr;
  }
  IDConvertorCodec codec;
  std::unique_ptr<imbase::Value> reply = (codec.*decode)(body);
  const uint32_t result = reply->FindUint32Key(id_key::kCode).value_or(0);
  if (result != 0) {
    const std::string* text = reply->FindStringKey(id_key::kErrorMessage);
    JOV_LOG(kError,
            FormatString("error code:%d|error message:%s",
                         static_cast<int>(result), text ? text->c_str() : ""));
    return nullptr;
  }
  imbase::Value* pairs = reply->FindListKey(id_key::kPairs);
  if (!pairs) {
    JOV_LOG(kError, "response null id list");
    return nullptr;
  }
  return std::make_unique<imbase::Value>(std::move(*pairs));
}

// Names the next batch of missing ids no request has named yet, for a
// request of the login now current (|parameter->login|); false when the
// conversion ends here (nothing left to ask, the network disconnected or no
// login).
template <typename Parameter>
bool NextBatch(Parameter* parameter) {
  decltype(parameter->missing) unasked;
  for (const auto& id : parameter->missing) {
    if (!parameter->asked.count(id))
      unasked.insert(id);
  }
  if (unasked.empty() || !IsLongConnectionAvailable())
    return false;
  scoped_refptr<common::Ticket> login = CurrentLogin();
  if (!login) {
    // The user is gone (logged out, switched or forced offline) while the
    // conversion was under way.
    LogFailureLine(common::ERR_NOT_LOGIN, "not login", "not login");
    return false;
  }
  parameter->login = std::move(login);
  parameter->asked_now = TakeFirst(&unasked, IDConvertor::kMaxIDsPerRequest);
  parameter->asked.insert(parameter->asked_now.begin(),
                          parameter->asked_now.end());
  return true;
}

// Takes the pairs of a reply that answer the request in flight, with both
// sides valid, into the result; the others are logged. Returns the pairs
// taken, tiny id to user id, for the cache.
template <typename Direction, typename Parameter>
std::map<uint64_t, std::string> TakeAnswers(const imbase::Value& pairs,
                                            Parameter* parameter) {
  std::map<uint64_t, std::string> taken;
  for (const imbase::Value& pair : pairs.GetList()) {
    const std::string* user_id = pair.FindStringKey(id_key::kUserID);
    const std::optional<uint64_t> tiny_id = pair.FindUint64Key(id_key::kTinyID);
    if (!user_id || !tiny_id)
      continue;
    const unsigned long long tiny = *tiny_id;
    if (!IsValidUserID(*user_id) || !IsValidTinyID(tiny)) {
      JOV_LOG(kError, FormatString("wrong userid:%s or tinyid:%llu",
                                   user_id->c_str(), tiny));
      continue;
    }
    const auto key = Direction::KeyOf(tiny, *user_id);
    if (!parameter->asked_now.count(key)) {
      JOV_LOG(kWarn,
              FormatString("unrequested userid:%s or tinyid:%llu ignored",
                           user_id->c_str(), tiny));
      continue;
    }
    parameter->result[key] = Direction::MappedOf(tiny, *user_id);
    parameter->missing.erase(key);
    taken[tiny] = *user_id;
  }
  // What the answer did not name, the service does not know.
  for (const auto& key : parameter->asked_now) {
    if (parameter->missing.count(key))
      parameter->unknown.insert(key);
  }
  return taken;
}

}  // namespace

template <typename Key, typename Mapped, typename Callback>
IDConvertor::Parameter<Key, Mapped, Callback>::Parameter() = default;
template <typename Key, typename Mapped, typename Callback>
IDConvertor::Parameter<Key, Mapped, Callback>::~Parameter() = default;

// static
IDConvertor* IDConvertor::GetInstance() {
  static imbase::NoDestructor<IDConvertor> instance;
  return instance.get();
}

IDConvertor::IDConvertor() : storage_(std::make_unique<IDStorage>()) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

IDConvertor::~IDConvertor() = default;

// ---- Tiny ids to user ids ----

void IDConvertor::GetUserIDByTinyID(std::set<uint64_t> tiny_ids,
                                    GetUserIDCallback callback) {
  CHECK(!callback.is_null());
  GetUserIDByTinyIDReportingUnknown(
      std::move(tiny_ids), imbase::BindOnce(
                               [](GetUserIDCallback callback,
                                  const std::map<uint64_t, std::string>& ids,
                                  const std::set<uint64_t>& unknown) {
                                 std::move(callback).Run(ids);
                               },
                               std::move(callback)));
}

void IDConvertor::GetUserIDByTinyIDReportingUnknown(
    std::set<uint64_t> tiny_ids,
    GetUserIDReportingUnknownCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CHECK(!callback.is_null());
  // Nothing asked (an empty list of friends or members) is normal; only ids
  // that were all invalid are worth a warning.
  const bool asked = !tiny_ids.empty();
  std::erase_if(tiny_ids, [](uint64_t id) { return !IsValidTinyID(id); });
  if (tiny_ids.empty()) {
    if (asked)
      JOV_LOG(kWarn, "no valid tinyid");
    else
      JOV_LOG(kInfo, "no valid tinyid");
    std::move(callback).Run(std::map<uint64_t, std::string>(),
                            std::set<uint64_t>());
    return;
  }
  auto parameter = std::make_unique<GetUserIDParameter>();
  parameter->callback = std::move(callback);
  storage_->GetUserIDByTinyID(
      tiny_ids, imbase::BindOnce(&IDConvertor::OnGetUserIDFromStorage,
                                 AsWeakPtr(), std::move(parameter)));
}

void IDConvertor::OnGetUserIDFromStorage(
    std::unique_ptr<GetUserIDParameter> parameter,
    std::map<uint64_t, std::string>&& found,
    std::set<uint64_t>&& missing) {
  parameter->result = std::move(found);
  parameter->missing = std::move(missing);
  parameter->asked.clear();
  GetUserIDFromServer(std::move(parameter));
}

void IDConvertor::GetUserIDFromServer(
    std::unique_ptr<GetUserIDParameter> parameter) {
  if (!NextBatch(parameter.get())) {
    NoteUnasked(*parameter, Ending::kNoRequestPossible);
    std::move(parameter->callback).Run(parameter->result, parameter->unknown);
    return;
  }
  parameter->request = ++requests_sent_;
  SendRequest(kTinyIDToUserIDCommand,
              IDConvertorCodec().EncodeFromTinyID(parameter->login->sdk_app_id,
                                                  parameter->asked_now),
              imbase::BindOnce(&IDConvertor::OnGetUserIDFromServer, AsWeakPtr(),
                               std::move(parameter)));
}

void IDConvertor::OnGetUserIDFromServer(
    std::unique_ptr<GetUserIDParameter> parameter,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  std::unique_ptr<imbase::Value> pairs =
      ReadPairs(code, message, &IDConvertorCodec::DecodeToUserID, body);
  if (!pairs) {
    NoteUnasked(*parameter, Ending::kRequestFailed);
    std::move(parameter->callback).Run(parameter->result, parameter->unknown);
    return;
  }
  storage_->Insert(
      TakeAnswers<id_direction::ToUserID>(*pairs, parameter.get()));
  OnServiceAnswered(*parameter);
  GetUserIDFromServer(std::move(parameter));
}

bool IDConvertor::IsServiceUnavailable() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // What an earlier login's conversions found is not this login's.
  return service_.unavailable && service_.login == CurrentLogin();
}

uint64_t IDConvertor::GetNewestAnsweredRequestForTesting() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return service_.login == CurrentLogin() ? service_.newest_answered_request
                                          : 0;
}

IDConvertor::ServiceState& IDConvertor::StateOfLogin(
    const scoped_refptr<common::Ticket>& login) {
  DCHECK(login);
  if (service_.login != login) {
    // A new login: what the last one saw of the service is not its.
    service_ = ServiceState();
    service_.login = login;
  }
  return service_;
}

template <typename Parameter>
void IDConvertor::NoteUnasked(const Parameter& parameter, Ending ending) {
  const bool request_failed = ending == Ending::kRequestFailed;
  // An id still missing that no answer called unknown could not be asked
  // about: its request failed, or none could be made.
  const bool unasked = std::any_of(
      parameter.missing.begin(), parameter.missing.end(),
      [&parameter](const auto& id) { return !parameter.unknown.count(id); });
  if (!unasked)
    return;
  // Nobody is logged in, or another login has begun since the request was
  // sent: the end of the login cut the conversion short (a dropped ticket
  // interrupts the requests in flight).
  scoped_refptr<common::Ticket> login = CurrentLogin();
  if (!login || (request_failed && parameter.login != login))
    return;
  ServiceState& state = StateOfLogin(login);
  if (request_failed && state.newest_answered_request > parameter.request)
    return;
  state.unavailable = true;
}

template <typename Parameter>
void IDConvertor::OnServiceAnswered(const Parameter& parameter) {
  scoped_refptr<common::Ticket> login = CurrentLogin();
  if (!login)
    return;
  ServiceState& state = StateOfLogin(login);
  state.newest_answered_request =
      std::max(state.newest_answered_request, parameter.request);
  if (!state.unavailable)
    return;
  state.unavailable = false;
  JOV_LOG(kInfo, "id service answers again");
  // Told after the answer's own conversion has gone on, so that whoever
  // hears it starts from the names just cached and never inside a
  // conversion.
  auto notify = [] {
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyIDServiceAnswersAgain);
  };
  if (imbase::SequencedTaskRunnerHandle::IsSet()) {
    imbase::SequencedTaskRunnerHandle::Get()->PostTask(
        FROM_HERE, imbase::BindOnce(notify));
  } else {
    notify();
  }
}

// ---- User ids to tiny ids ----

void IDConvertor::GetTinyIDByUserID(std::set<std::string> user_ids,
                                    GetTinyIDCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CHECK(!callback.is_null());
  const bool asked = !user_ids.empty();
  std::erase_if(user_ids,
                [](const std::string& id) { return !IsValidUserID(id); });
  if (user_ids.empty()) {
    if (asked)
      JOV_LOG(kWarn, "no valid userid");
    else
      JOV_LOG(kInfo, "no valid userid");
    std::move(callback).Run(std::map<std::string, uint64_t>());
    return;
  }
  auto parameter = std::make_unique<GetTinyIDParameter>();
  parameter->callback = std::move(callback);
  storage_->GetTinyIDByUserID(
      user_ids, imbase::BindOnce(&IDConvertor::OnGetTinyIDFromStorage,
                                 AsWeakPtr(), std::move(parameter)));
}

void IDConvertor::OnGetTinyIDFromStorage(
    std::unique_ptr<GetTinyIDParameter> parameter,
    std::map<std::string, uint64_t>&& found,
    std::set<std::string>&& missing) {
  parameter->result = std::move(found);
  parameter->missing = std::move(missing);
  parameter->asked.clear();
  GetTinyIDFromServer(std::move(parameter));
}

void IDConvertor::GetTinyIDFromServer(
    std::unique_ptr<GetTinyIDParameter> parameter) {
  if (!NextBatch(parameter.get())) {
    NoteUnasked(*parameter, Ending::kNoRequestPossible);
    std::move(parameter->callback).Run(parameter->result);
    return;
  }
  parameter->request = ++requests_sent_;
  SendRequest(kUserIDToTinyIDCommand,
              IDConvertorCodec().EncodeFromUserID(parameter->login->sdk_app_id,
                                                  parameter->asked_now),
              imbase::BindOnce(&IDConvertor::OnGetTinyIDFromServer, AsWeakPtr(),
                               std::move(parameter)));
}

void IDConvertor::OnGetTinyIDFromServer(
    std::unique_ptr<GetTinyIDParameter> parameter,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  std::unique_ptr<imbase::Value> pairs =
      ReadPairs(code, message, &IDConvertorCodec::DecodeToTinyID, body);
  if (!pairs) {
    NoteUnasked(*parameter, Ending::kRequestFailed);
    std::move(parameter->callback).Run(parameter->result);
    return;
  }
  storage_->Insert(
      TakeAnswers<id_direction::ToTinyID>(*pairs, parameter.get()));
  OnServiceAnswered(*parameter);
  GetTinyIDFromServer(std::move(parameter));
}

}  // namespace im
