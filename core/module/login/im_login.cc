/*
 * Runs logins, logouts and re-registrations one at a time: AppendRequest starts a request or
 * queues it, and OnExecutionDone ends it and moves on to the next. Between those two points a
 * request is a chain of asynchronous steps, and each reply carries the request's serial so that
 * IsCurrent can turn away late ones. The steps share ticket_, which holds the user being logged in
 * or out, and the status, which passes through a transitional value while a chain runs. Heartbeats
 * and push acknowledgements go out beside the queue. Init has to run before connection changes and
 * pushes reach the module.
 */
#include "core/module/login/im_login.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "core/basic/time_helper.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/packet.h"
#include "core/common/notification_center.h"
#include "core/common/status_center.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace login {

namespace {

using common::util::FormatString;

// Send compares against this command to keep the ticket exchange out of the log, so a change here
// carries over to that check.
constexpr char kTicketExchangeCommand[] = "sorvane64.trans_emp";
// Serves both directions: RequestOnline and RequestOffline send the same command and differ in the
// flag given to the codec.
constexpr char kRegisterCommand[] = "im_open_status.stat_reg";
constexpr char kHeartbeatCommand[] = "im_open_status.stat_hello";
constexpr char kForceOfflineCommand[] = "im_open_status.stat_forceoffline";

constexpr char kUnexpected[] = "Unexpected!";

std::string StatusName(LoginStatus status) {
  return common::util::ConvertLoginStatus(static_cast<int>(status));
}

std::string BodyHex(const basic::YRCopyOnWriteBuffer& body) {
  return common::util::Binary2String(body.cdata(), body.size());
}

// The line has the same shape as the text OnExecutionDone stores under kStatusLoginError, so both
// can be searched for alike.
void LogFailure(int code, const std::string& message) {
  LogFailureLine(
      code, message,
      FormatString("error_code:%d|error_message:%s", code, message.c_str()));
}

// The code of a codec answer, with a negative service code restored.
int AnswerCode(const imbase::Value& answer) {
  // An answer without a code counts as a decoding failure, never as a success. The codec holds the
  // code unsigned, so a service code of -1 arrives as 4294967295 and the cast turns it back into
  // -1.
  return static_cast<int32_t>(
      answer.FindUint32Key("error_code")
          .value_or(common::ERR_DECODE_RESPONSE_FAILED));
}

std::string AnswerMessage(const imbase::Value& answer) {
  // The text is optional: without one the caller gets an empty string beside the code.
  const std::string* message = answer.FindStringKey("error_message");
  return message ? *message : std::string();
}

}  // namespace

IMLogin::IMLogin() : IMLogin(CreateDefaultLoginServices(), nullptr) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

// A null clock means the real one. The timers and the queue take clock_ itself, so clock_ has to
// be declared before them in the class, as members are initialised in order of declaration.
// ticket_ starts as an empty ticket and not as null, which is why the methods below read it
// without a null check.
IMLogin::IMLogin(std::unique_ptr<LoginServices> services,
                 const imbase::TickClock* clock)
    : services_(std::move(services)),
      clock_(clock ? clock : imbase::DefaultTickClock::GetInstance()),
      heartbeat_timer_(clock_),
      queue_(kQueueCapacity, clock_),
      delay_timer_(clock_),
      reonline_retry_timer_(clock_),
      ticket_(imbase::MakeRefCounted<common::Ticket>()) {
  // The checker binds to the sequence of the first checked call, so the object may be built on a
  // different one from that on which it is used.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

IMLogin::~IMLogin() = default;

// ---- Lifecycle ----

void IMLogin::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A second Init would add the observers again and so is ignored until Uninit has run.
  if (inited_)
    return;
  inited_ = true;
  common::NotificationCenter* center =
      common::NotificationCenter::GetInstance();
  // Bound weakly, so a notification that comes after Uninit invalidated the pointers does nothing.
  // A later Init binds fresh ones.
  center->AddObserver(common::kNotifyConnectionStatusChanged, this,
                      imbase::BindRepeating(&IMLogin::OnNetworkConnectionChange,
                                            weak_factory_.GetWeakPtr()));
  center->AddObserver(common::kNotifyReceiveS2CPacket, this,
                      imbase::BindRepeating(&IMLogin::OnReceiveS2CPacket,
                                            weak_factory_.GetWeakPtr()));
  // A failed exchange is tried again by the first package; until one
  // succeeds no login is sent.
  packer_.Init();
}

void IMLogin::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!inited_)
    return;
  inited_ = false;
  packer_.Uninit();
  // Nothing of before may reach the module again: late replies, timers and
  // the completions of internal requests are all bound to it.
  weak_factory_.InvalidateWeakPtrs();
  heartbeat_timer_.Stop();
  delay_timer_.Stop();
  StopReOnlineRetry();
  connected_ = false;
  kickout_pending_ = false;

  // The queue is emptied first and the running request put at the front, so the answers are posted
  // in the order in which the requests came. When Uninit is called from a completion inside
  // OnExecutionDone, the running request's callback has already been moved out; it is then not
  // added here and cannot be answered twice.
  std::deque<std::unique_ptr<Request>> dropped = queue_.TakeAll();
  if (current_ && current_->callback)
    dropped.push_front(std::move(current_));
  // With no current request, IsCurrent fails for any serial, and the checks that OnExecutionDone
  // makes after its completions see that the module has ended.
  current_.reset();
  for (std::unique_ptr<Request>& request : dropped) {
    AnswerDropped(std::move(request), common::ERR_REQUEST_INTERRUPTED,
                  "login request interrupted by uninit");
  }

  // The tickets are cleared directly here and not through DropCurrentTicket, so NotifyTicketChange
  // is not called on this path.
  SetStatus(LoginStatus::kUnLogined);
  ticket_->Clean();
  // Nobody is logged in any more; the stored tickets stay for a later
  // automatic login.
  common::SystemConfig::GetInstance()->ClearLoginUserTicket();

  common::NotificationCenter* center =
      common::NotificationCenter::GetInstance();
  center->RemoveObserver(common::kNotifyReceiveS2CPacket, this);
  center->RemoveObserver(common::kNotifyConnectionStatusChanged, this);
}

void IMLogin::SetObserver(Observer* observer) {
  // A plain pointer is kept: the observer has to stay valid until it is replaced or set to null.
  // Null is allowed, as each use checks for it.
  observer_ = observer;
}

// ---- Operations ----

void IMLogin::Login(const std::string& user_id,
                    const std::string& user_sig,
                    Callback callback) {
  // The arguments are checked when the request's turn comes, not here. With nothing running or
  // waiting the request starts inside this call, so a refusal, such as for an empty user id, runs
  // the callback before Login returns.
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto request = std::make_unique<Request>();
  request->type = RequestType::kLogin;
  request->user_id = user_id;
  request->user_sig = user_sig;
  request->callback = std::move(callback);
  AppendRequest(std::move(request));
}

void IMLogin::AutoLogin(const std::string& user_id, Callback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto request = std::make_unique<Request>();
  request->type = RequestType::kLogin;
  // An automatic login brings no signature and may leave the user id empty, which stands for the
  // last user. CheckLoginParam fills the id in from the stored ticket.
  request->is_auto = true;
  request->user_id = user_id;
  request->callback = std::move(callback);
  AppendRequest(std::move(request));
}

void IMLogin::Logout(Callback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto request = std::make_unique<Request>();
  request->type = RequestType::kLogout;
  // These are the user's details at the time of the call. The chain itself works on ticket_ as it
  // is when the request runs, so a logout queued behind a login ends the user that login brought
  // in.
  request->user_id = ticket_->user_id;
  request->user_sig = ticket_->user_sig;
  request->callback = std::move(callback);
  AppendRequest(std::move(request));
}

LoginStatus IMLogin::GetLoginStatus() const {
  // Unlike GetLoginUserID this makes no sequence check. During a chain the answer can be a
  // transitional status such as kLogining.
  return status_.load();
}

std::string IMLogin::GetLoginUserID() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return ticket_->user_id;
}

// ---- Requests ----

uint64_t IMLogin::NowMs() const {
  return static_cast<uint64_t>(clock_->NowMs());
}

void IMLogin::AppendRequest(std::unique_ptr<Request> request) {
  request->append_time = NowMs();
  // The serial ties replies to their request: a reply that comes after its request ended finds
  // another serial in current_ and is ignored.
  request->serial = next_serial_++;
  LogRequestBegin(*request);
  // The request runs at once only when the module is idle. A finished request stays in current_
  // during the pause between requests, so a new one cannot slip past the queue's pacing.
  if (!current_ && queue_.IsEmpty()) {
    current_ = std::move(request);
    ExecuteRequest();
    return;
  }
  // A request that the queue hands back will not run, so it is answered here.
  // OnHandleKickoutCompleted looks for this very code in order to queue a lost forced logout
  // again.
  if (std::unique_ptr<Request> dropped = queue_.Append(std::move(request))) {
    AnswerDropped(std::move(dropped), common::ERR_PENDING_REQUEST_ABORTED,
                  FormatString("login request dropped, the FIFO queue is "
                               "full(%d)",
                               static_cast<int>(kQueueCapacity)));
  }
}

// static
void IMLogin::AnswerDropped(std::unique_ptr<Request> request,
                            int code,
                            const std::string& message) {
  JOV_LOG(kWarn, FormatString("%s dropped|userid:%s|error_code:%d|"
                              "error_message:%s",
                              ConvertRequestType(request->type).c_str(),
                              request->user_id.c_str(), code, message.c_str()));
  if (!request->callback)
    return;
  // The callback is posted, not run here, because the callers are still in the middle of changing
  // the queue or current_. A callback run in place could call back into Login or Uninit and change
  // them underneath.
  imbase::SequencedTaskRunnerHandle::Get()->PostTask(
      FROM_HERE, imbase::BindOnce(std::move(request->callback), code, message));
}

// True only while the request with this serial is still running. Each step that follows a reply or
// an observer call has to ask this before it touches current_.
bool IMLogin::IsCurrent(uint64_t serial) const {
  if (current_ && current_->serial == serial)
    return true;
  JOV_LOG(kError, "current request is null");
  return false;
}

// Needs a request in current_. The chain may finish before this returns, and current_ can then be
// another request or null, so callers do nothing with it afterwards.
void IMLogin::ExecuteRequest() {
  // Kept apart from append_time so that LogRequestEnd can tell the time spent waiting from the
  // time spent running.
  current_->execute_time = NowMs();
  switch (current_->type) {
    case RequestType::kLogin:
      LoginInternal();
      return;
    case RequestType::kLogout: {
      // The user's work stops before the user's database closes.
      const uint64_t serial = current_->serial;
      // The observer is told only when a user is logged in; a logout without one still goes on to
      // close the database.
      if (status_.load() == LoginStatus::kLogined && observer_)
        observer_->OnLogoutStarted();
      // The completions the observer ran may have ended the module.
      if (!current_ || current_->serial != serial)
        return;
      UninitDatabase();
      return;
    }
    case RequestType::kReOnline:
      // The user may have gone while it waited: no registration without a
      // ticket.
      if (status_.load() != LoginStatus::kLogined) {
        // The request has changed nothing, and OnRegisterOnlineCompleted stops when it finds
        // nobody logged in, so no retry follows.
        OnExecutionDone(current_->serial, common::ERR_NOT_LOGIN, "not login");
        return;
      }
      RequestOnline();
      return;
  }
  // Each case above returns, so this is reached only by a type outside the listed ones; it ends
  // the request so that the queue does not stall.
  OnExecutionDone(current_->serial, common::ERR_INTERNAL_ERROR, kUnexpected);
}

void IMLogin::FailExecution(uint64_t serial,
                            int code,
                            const std::string& message) {
  LogFailure(code, message);
  OnExecutionDone(serial, code, message);
}

// Every request that was started ends here, and a second end for the same serial is turned away by
// IsCurrent. The order is fixed: state first, then the observer, then the caller, then the next
// request.
void IMLogin::OnExecutionDone(uint64_t serial,
                              int code,
                              const std::string& message) {
  if (!IsCurrent(serial))
    return;
  // Valid only until the first observer or callback runs, since either may call Uninit and free
  // the request. What is needed later, the callback and the cost, is therefore taken out
  // beforehand.
  Request* request = current_.get();
  LogRequestEnd(*request, code, message);
  // Moving the callback out leaves the request without one, so an Uninit called by the observer
  // does not answer it as well. The local copy still runs with this result.
  Callback callback = std::move(request->callback);
  // Counted from the append, so the reported cost includes the time spent in the queue.
  const uint64_t cost = NowMs() - request->append_time;

  switch (request->type) {
    case RequestType::kLogin:
      services_->ReportIMEvent(common::EventType::kLogin, code, message, cost);
      if (!request->changed_state) {
        // Refused before it changed anything: only its caller hears.
        if (callback)
          std::move(callback).Run(code, message);
        break;
      }
      if (code == common::ERR_SUCC) {
        // Set before the observer is told, so that code it runs already finds the user logged in.
        SetStatus(LoginStatus::kLogined);
      } else {
        // Nobody is logged in after a failed login, also when the same user
        // was before: nothing may go on in that user's name.
        SetStatus(LoginStatus::kUnLogined);
        // A repeated login of the same user leaves the old heartbeat and any pending retry
        // running, so its failure has to stop them here.
        StopHeartbeat();
        StopReOnlineRetry();
        ticket_->Clean();
        DropCurrentTicket();
      }
      // The observer first: when the caller hears of a success, the user is
      // the engine's current user and the user's modules run, so that
      // whatever the caller does next happens in the user's name; a failure
      // is undone before the caller hears of it.
      if (observer_)
        observer_->OnLoginCompleted(code, message);
      if (callback)
        std::move(callback).Run(code, message);
      // The caller may have ended the module (Uninit) meanwhile.
      if (observer_ && current_ && current_->serial == serial)
        observer_->OnLoginAnswered(code, message);
      break;
    case RequestType::kLogout:
      services_->ReportIMEvent(common::EventType::kLogout, code, message, cost);
      if (!request->changed_state) {
        if (callback)
          std::move(callback).Run(code, message);
        break;
      }
      // Reached with a failure code too: when the offline request fails, the user is still logged
      // out locally, and only the code given to the caller tells of the failure.
      SetStatus(LoginStatus::kUnLogined);
      // The user's ticket is neither current nor stored any more: nothing
      // goes out in the user's name and no automatic login revives it.
      DropCurrentTicket();
      // The id is read from ticket_, so this has to come before Clean. It is empty when a logout
      // ran with nobody logged in, and there is then nothing to remove.
      if (!ticket_->user_id.empty())
        common::SystemConfig::GetInstance()->RemoveTicket(ticket_->user_id);
      ticket_->Clean();
      if (observer_)
        observer_->OnLogoutCompleted();
      if (callback)
        std::move(callback).Run(code, message);
      break;
    // The status stays as it is on failure too; OnRegisterOnlineCompleted decides between a retry
    // and a forced logout.
    case RequestType::kReOnline:
      if (callback)
        std::move(callback).Run(code, message);
      break;
  }

  // Written after successes as well, so the value describes the last finished request and not the
  // last failure.
  common::StatusCenter::GetInstance()->SetStrValue(
      common::kStatusLoginError,
      FormatString("error_code:%d|error_message:%s", code, message.c_str()));
  // The completions may have ended the module (Uninit) or queued more.
  if (current_ && current_->serial == serial)
    DoNextRequest();
}

// The queue decides how long to wait between requests. Zero means the next one starts within this
// call, nested inside OnExecutionDone, which does nothing more after it.
void IMLogin::DoNextRequest() {
  const uint64_t delay = queue_.DelayTimeMs();
  if (delay == 0) {
    DoNextRequestInternal();
    return;
  }
  // The finished request stays current meanwhile, so new ones queue up.
  delay_timer_.Start(
      FROM_HERE,
      imbase::TimeDelta::FromMilliseconds(static_cast<int64_t>(delay)),
      imbase::BindOnce(&IMLogin::DoNextRequestInternal,
                       weak_factory_.GetWeakPtr()));
}

void IMLogin::DoNextRequestInternal() {
  // current_ still holds the finished request here, and the comparison depends on that. Waiting
  // requests that repeat it are answered without running, one after another, until a different one
  // or the end of the queue is found.
  std::unique_ptr<Request> next = queue_.Next();
  while (next && IsSameRequest(next.get(), current_.get())) {
    AnswerDropped(std::move(next), common::ERR_LAST_REQUEST_RUNNING,
                  "the same login request has just run");
    next = queue_.Next();
  }
  // This frees the finished request. When nothing was waiting, current_ becomes null, and the next
  // AppendRequest starts its request directly.
  current_ = std::move(next);
  if (current_)
    ExecuteRequest();
}

// Called on append, so the status shown is the one at that moment and not the one the request
// meets when it runs. The signature is left out of the line.
void IMLogin::LogRequestBegin(const Request& request) {
  const std::string line = FormatString(
      "%s|sdkappid:%d|userid:%s|is_auto_login:%s|current status:%s",
      ConvertRequestType(request.type).c_str(),
      static_cast<int>(common::SystemConfig::GetInstance()->GetSdkAppID()),
      request.user_id.c_str(), request.is_auto ? "yes" : "no",
      StatusName(status_.load()).c_str());
  JOV_LOG(kInfo, line);
  services_->ReportOnlineLog(line);
}

// Called before OnExecutionDone sets the final status, so a login that succeeds is still shown
// with kLogining. The two times are running and waiting: appended at 1000 ms, started at 1300 and
// ended at 1800 gives "500(300)".
void IMLogin::LogRequestEnd(const Request& request,
                            int code,
                            const std::string& message) {
  const uint64_t now = NowMs();
  const std::string line = FormatString(
      "%s %s!|error_code:%d error_message:%s|sdkappid:%d|userid:%s tinyid: "
      "%llu|current status:%s|timecost:%d(%d)",
      ConvertRequestType(request.type).c_str(),
      code == common::ERR_SUCC ? "SUCCESS" : "FAILED", code, message.c_str(),
      static_cast<int>(common::SystemConfig::GetInstance()->GetSdkAppID()),
      request.user_id.c_str(),
      static_cast<unsigned long long>(ticket_->tiny_id),
      StatusName(status_.load()).c_str(),
      static_cast<int>(now - request.execute_time),
      static_cast<int>(request.execute_time - request.append_time));
  JOV_LOG(kInfo, line);
  services_->ReportOnlineLog(line);
}

// ---- Login chain ----

scoped_refptr<common::Ticket> IMLogin::FindStoredTicket(
    const Request& request) const {
  common::SystemConfig* config = common::SystemConfig::GetInstance();
  return request.user_id.empty() ? config->GetLastLoginUserTicket()
                                 : config->GetTicket(request.user_id);
}

// A plain login needs both id and signature; an automatic one needs a stored ticket instead. On
// success an automatic request leaves with its user id filled in.
bool IMLogin::CheckLoginParam(Request* request, std::string* message) const {
  if (!request->is_auto) {
    if (request->user_id.empty() || request->user_sig.empty()) {
      *message = "empty userid or empty usersig";
      return false;
    }
    return true;
  }
  scoped_refptr<common::Ticket> ticket = FindStoredTicket(*request);
  if (!ticket) {
    *message = request->user_id.empty()
                   ? std::string("last login ticket not exist")
                   : request->user_id + "'s login ticket not exist";
    return false;
  }
  // The last user's login opens that user's database and is compared with
  // the user logged in now.
  request->user_id = ticket->user_id;
  return true;
}

void IMLogin::LoginInternal() {
  Request* request = current_.get();
  // Bad arguments are refused before anything changes: the user logged in
  // now stays logged in.
  std::string message;
  if (!CheckLoginParam(request, &message)) {
    OnExecutionDone(request->serial, common::ERR_INVALID_PARAMETERS, message);
    return;
  }
  const LoginStatus status = status_.load();
  // A finished chain leaves kLogined or kUnLogined behind, so any other status means that the
  // requests did not run in turn. changed_state is still false here, so the refusal leaves
  // everything as it was.
  if (status != LoginStatus::kLogined && status != LoginStatus::kUnLogined) {
    JOV_LOG(kError, kUnexpected);
    OnExecutionDone(request->serial, common::ERR_INTERNAL_ERROR, kUnexpected);
    return;
  }
  // From here on a failure counts as a lost login: OnExecutionDone then clears the ticket and sets
  // kUnLogined instead of only answering the caller.
  request->changed_state = true;
  SetStatus(LoginStatus::kLogining);
  // The status read before SetStatus is used, because status_ now says kLogining. With user A
  // logged in, a login of A goes straight to the database, while a login of B first sends A
  // offline using A's ticket, which ticket_ still holds.
  if (status == LoginStatus::kLogined && ticket_->user_id != request->user_id) {
    // Another user: the one logged in makes way first, so that the user's
    // modules are down before the database changes hands.
    StopHeartbeat();
    StopReOnlineRetry();
    RequestOffline(true);
    return;
  }
  InitDatabase();
}

void IMLogin::InitDatabase() {
  common::SystemConfig* config = common::SystemConfig::GetInstance();
  // The user id comes from the request, because ticket_ may still be empty or belong to an earlier
  // login at this point.
  services_->InitDataBase(
      config->GetSdkInitPath(), config->GetSdkAppID(), current_->user_id,
      imbase::BindOnce(&IMLogin::OnInitDatabase, weak_factory_.GetWeakPtr(),
                       current_->serial));
}

// Continues the login once the database is open. An automatic login goes on to register with its
// stored ticket, and a plain one first has to exchange its signature for a ticket.
void IMLogin::OnInitDatabase(uint64_t serial,
                             const int& code,
                             const std::string& message) {
  if (!IsCurrent(serial))
    return;
  if (code != common::ERR_SUCC) {
    // Without the user's database nothing the user does could be kept.
    FailExecution(serial, code, message);
    return;
  }
  // A login of the user logged in already keeps the heartbeat going until
  // the new registration restarts it.
  if (current_->is_auto)
    AutoLoginInternal();
  else
    NormalLoginInternal();
}

void IMLogin::NormalLoginInternal() {
  // ticket_ is filled before the service has accepted the user, as RequestA2D2 reads it. If the
  // login fails, OnExecutionDone empties it again.
  ticket_->sdk_app_id = common::SystemConfig::GetInstance()->GetSdkAppID();
  ticket_->user_id = current_->user_id;
  ticket_->user_sig = current_->user_sig;
  RequestA2D2();
}

void IMLogin::AutoLoginInternal() {
  // Looked up again because the stored ticket may have gone while the database was opening.
  scoped_refptr<common::Ticket> stored = FindStoredTicket(*current_);
  if (!stored) {
    JOV_LOG(kError, "impossible, serious ERROR !!!!!!!!!!!");
    OnExecutionDone(current_->serial, common::ERR_INTERNAL_ERROR,
                    "auto login with invalid local ticket");
    return;
  }
  // ticket_ and the current ticket are separate copies. Clean empties ticket_ in place, and with a
  // shared object it would also wipe the stored ticket that a later automatic login needs.
  ticket_ = imbase::MakeRefCounted<common::Ticket>(*stored);
  common::SystemConfig::GetInstance()->SetLoginUserTicket(
      imbase::MakeRefCounted<common::Ticket>(*stored));
  RequestOnline();
}

void IMLogin::RequestA2D2() {
  std::unique_ptr<basic::YRCopyOnWriteBuffer> frame = ticket_codec_.Encode(
      ticket_->sdk_app_id, ticket_->user_id, ticket_->user_sig);
  // No package means no safe key: the signature is not sent at all.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> package =
      frame ? packer_.Pack(*frame) : nullptr;
  // Covers a frame that could not be encoded as well as one that Pack refused, for example a frame
  // of more than 65531 bytes, which does not fit the length word.
  if (!package) {
    const std::string message = "ticket request could not be sealed";
    FailExecution(current_->serial, common::ERR_ENCODE_REQUEST_FAILED, message);
    return;
  }
  // Neither the request nor the reply is logged: they carry the signature
  // and the ticket.
  Send(kTicketExchangeCommand, std::move(package),
       imbase::BindOnce(&IMLogin::HandleA2D2Response,
                        weak_factory_.GetWeakPtr(), current_->serial));
}

// A reply has to pass three checks in turn: the sending, the opening of the package and the
// service's answer inside it. ticket_ is written only after all three.
void IMLogin::HandleA2D2Response(uint64_t serial,
                                 int code,
                                 const std::string& message,
                                 const basic::YRCopyOnWriteBuffer& body) {
  if (!IsCurrent(serial))
    return;
  if (code != common::ERR_SUCC) {
    FailExecution(serial, code, message);
    return;
  }
  basic::YRCopyOnWriteBuffer plain;
  // Starts as the transport's message because Unpack leaves it alone for reply statuses it has no
  // text for; those failures then report this text.
  std::string unpack_message = message;
  const int unpacked = packer_.Unpack(body, plain, unpack_message);
  // Unpack's result becomes the error code of the login. On 180 this login fails with "rollback",
  // but the packer has kept the back signature and a later attempt sends it along.
  if (unpacked != 0) {
    FailExecution(serial, unpacked, unpack_message);
    return;
  }
  // Decoded into locals first, so that a refused answer leaves no half-filled ticket behind.
  uint64_t tiny_id = 0;
  std::string a2;
  std::string d2;
  std::string d2_key;
  const imbase::Value answer =
      ticket_codec_.Decode(plain, tiny_id, a2, d2, d2_key);
  const int result = AnswerCode(answer);
  if (result != common::ERR_SUCC) {
    FailExecution(serial, result, AnswerMessage(answer));
    return;
  }
  ticket_->tiny_id = tiny_id;
  ticket_->a2 = a2;
  ticket_->d2 = d2;
  ticket_->d2_key = d2_key;
  // The new ticket is made current and announced before the registration goes out. It is a copy,
  // so cleaning ticket_ later does not empty it.
  common::SystemConfig::GetInstance()->SetLoginUserTicket(
      imbase::MakeRefCounted<common::Ticket>(*ticket_));
  services_->NotifyTicketChange();
  RequestOnline();
}

// Shared by the login chain, where it is the last step, and by kReOnline requests, where it is the
// only one. The reply goes to whichever request is current now.
void IMLogin::RequestOnline() {
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      online_codec_.Encode(ticket_->tiny_id, true);
  if (!body) {
    OnExecutionDone(current_->serial, common::ERR_ENCODE_REQUEST_FAILED,
                    "encode request failed");
    return;
  }
  JOV_LOG(kInfo, FormatString("send online request, userid:%s",
                              ticket_->user_id.c_str()));
  Send(kRegisterCommand, std::move(body),
       imbase::BindOnce(&IMLogin::HandleOnlineResponse,
                        weak_factory_.GetWeakPtr(), current_->serial));
}

void IMLogin::HandleOnlineResponse(uint64_t serial,
                                   int code,
                                   const std::string& message,
                                   const basic::YRCopyOnWriteBuffer& body) {
  // Logged before the serial check, so a reply that comes too late still shows up in the log.
  JOV_LOG(kTest, FormatString("response|error code:%d|error message:%s|pb:%s",
                              code, message.c_str(), BodyHex(body).c_str()));
  if (!IsCurrent(serial))
    return;
  if (code != common::ERR_SUCC) {
    FailExecution(serial, code, message);
    return;
  }
  uint32_t server_time = 0;
  uint32_t interval = 0;
  std::string client_address;
  uint32_t client_port = 0;
  const imbase::Value answer = online_codec_.Decode(
      body, server_time, interval, client_address, client_port);
  const int result = AnswerCode(answer);
  if (result != common::ERR_SUCC) {
    FailExecution(serial, result, AnswerMessage(answer));
    return;
  }
  // A reply without the server's time leaves the clock as it is.
  if (server_time != 0) {
    // The server's time is in seconds and the local one is divided down from milliseconds. A
    // server time of 1000000100 against a local 1000000000250 ms gives 1000000100 - 1000000000 =
    // 100. The signed casts keep the result negative when the server is behind, where unsigned
    // values would wrap.
    basic::time::SetSyncTimeDiff(
        static_cast<int64_t>(server_time) -
        static_cast<int64_t>(basic::time::GetUTCTime() / 1000));
  }
  const uint32_t seconds =
      ApplyHeartbeatInterval(interval, client_address, client_port);
  JOV_LOG(kInfo,
          FormatString("receive online response, server_time:%u|client "
                       "address:%s:%u",
                       server_time, client_address.c_str(), client_port));
  // Started before the request ends, because the completions may call Uninit, which stops the
  // timer; starting it afterwards would set it going again in an ended module.
  StartHeartbeat(seconds);
  OnExecutionDone(serial, common::ERR_SUCC, message);
}

// ---- Logout chain ----

void IMLogin::UninitDatabase() {
  // The user's database closes before anything is sent.
  services_->UninitDataBase(imbase::BindOnce(&IMLogin::OnUninitDatabase,
                                             weak_factory_.GetWeakPtr(),
                                             current_->serial));
}

void IMLogin::OnUninitDatabase(uint64_t serial,
                               const int& code,
                               const std::string& message) {
  if (!IsCurrent(serial))
    return;
  // A database that did not close cleanly does not keep the user logged in.
  LogoutInternal();
}

void IMLogin::LogoutInternal() {
  // Read again because the status may have changed while the database closed. With nobody logged
  // in nothing is sent, but the request still counts as a success and passes through the full
  // cleanup, OnLogoutCompleted included.
  const LoginStatus status = status_.load();
  if (status == LoginStatus::kLogined) {
    current_->changed_state = true;
    SetStatus(LoginStatus::kLogouting);
    // Stopped before the offline request so that no beat or new registration follows it.
    StopHeartbeat();
    StopReOnlineRetry();
    RequestOffline(false);
    return;
  }
  if (status == LoginStatus::kUnLogined) {
    current_->changed_state = true;
    SetStatus(LoginStatus::kLogouting);
    OnExecutionDone(current_->serial, common::ERR_SUCC, std::string());
    return;
  }
  JOV_LOG(kError, kUnexpected);
  OnExecutionDone(current_->serial, common::ERR_INTERNAL_ERROR, kUnexpected);
}

// Reads ticket_, which therefore has to keep the leaving user until the reply. Send accepts a null
// body, so the packet goes out even without one and the reply still moves the chain on.
void IMLogin::RequestOffline(bool switch_user) {
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      online_codec_.Encode(ticket_->tiny_id, false);
  JOV_LOG(kInfo, FormatString("send offline request, user_id:%s",
                              ticket_->user_id.c_str()));
  Send(kRegisterCommand, std::move(body),
       imbase::BindOnce(&IMLogin::HandleOfflineResponse,
                        weak_factory_.GetWeakPtr(), current_->serial,
                        switch_user));
}

void IMLogin::HandleOfflineResponse(uint64_t serial,
                                    bool switch_user,
                                    int code,
                                    const std::string& message,
                                    const basic::YRCopyOnWriteBuffer& body) {
  JOV_LOG(kTest, FormatString("response|error code:%d|error message:%s|pb:%s",
                              code, message.c_str(), BodyHex(body).c_str()));
  if (!IsCurrent(serial))
    return;
  // In a plain logout the code goes to the caller, and OnExecutionDone logs the user out whatever
  // it is.
  if (!switch_user) {
    JOV_LOG(kInfo, "receive offline response");
    OnExecutionDone(serial, code, message);
    return;
  }
  // The previous user is gone whatever the reply: the login of the next
  // one goes on from a clean state.
  JOV_LOG(kInfo, "receive offline response, switch another user");
  // Unlike a logout, a switch does not remove the previous user's stored ticket, so that user can
  // still come back by automatic login. The status stays kLogining while the observer is told.
  ticket_->Clean();
  DropCurrentTicket();
  if (observer_)
    observer_->OnLogoutCompleted();
  // The observer may have ended the module in OnLogoutCompleted, and current_ would then be null
  // in InitDatabase.
  if (!IsCurrent(serial))
    return;
  InitDatabase();
}

// ---- Ticket and state ----

void IMLogin::SetStatus(LoginStatus status) {
  // The status is kept twice: status_ for the decisions in this class and the status center's
  // value for readers elsewhere. All changes go through here so that the two agree.
  status_.store(status);
  common::StatusCenter::GetInstance()->SetIntValue(
      common::kStatusLoginStatus, static_cast<int64_t>(status));
}

void IMLogin::DropCurrentTicket() {
  common::SystemConfig* config = common::SystemConfig::GetInstance();
  // Without a current ticket there is no change to announce, so a login that failed before its
  // ticket exchange succeeded sends no notification.
  if (!config->GetLoginUserTicket())
    return;
  config->ClearLoginUserTicket();
  services_->NotifyTicketChange();
}

// ---- Heartbeat ----

void IMLogin::StartHeartbeat(uint32_t seconds) {
  JOV_LOG(kInfo, FormatString("start heartbeat with interval %us", seconds));
  // Restarting counts the interval anew: the first beat comes one full interval from now, not at
  // once.
  heartbeat_timer_.Stop();
  heartbeat_timer_.Start(FROM_HERE, imbase::TimeDelta::FromSeconds(seconds),
                         imbase::BindRepeating(&IMLogin::RequestHeartbeat,
                                               weak_factory_.GetWeakPtr()));
}

void IMLogin::StopHeartbeat() {
  // The check only keeps the log quiet, since several paths stop a heartbeat that may not be
  // running.
  if (!heartbeat_timer_.IsRunning())
    return;
  JOV_LOG(kInfo, "stop heartbeat");
  heartbeat_timer_.Stop();
}

void IMLogin::RequestHeartbeat() {
  // A beat is not a queued request: it has no serial and can overlap with a running login or
  // logout, so its reply handler must not touch current_.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body = heartbeat_codec_.Encode();
  JOV_LOG(kInfo, "send heartbeat request");
  Send(kHeartbeatCommand, std::move(body),
       imbase::BindOnce(&IMLogin::HandleHeartbeatResponse,
                        weak_factory_.GetWeakPtr()));
}

void IMLogin::HandleHeartbeatResponse(int code,
                                      const std::string& message,
                                      const basic::YRCopyOnWriteBuffer& body) {
  // A failed heartbeat changes nothing: the connection's own monitor
  // decides about reconnecting.
  if (code != common::ERR_SUCC) {
    LogFailure(code, message);
    return;
  }
  uint32_t interval = 0;
  std::string client_address;
  uint32_t client_port = 0;
  const imbase::Value answer =
      heartbeat_codec_.Decode(body, interval, client_address, client_port);
  if (AnswerCode(answer) != common::ERR_SUCC) {
    LogFailure(AnswerCode(answer), AnswerMessage(answer));
    return;
  }
  // Has to be read before ApplyHeartbeatInterval overwrites the field. When the interval stays at
  // 300 s the running timer is left alone; when it drops to 240 s, with the minimum below that,
  // the timer is restarted.
  const uint32_t previous = heartbeat_interval_;
  const uint32_t seconds =
      ApplyHeartbeatInterval(interval, client_address, client_port);
  // A beat answered after the heartbeat stopped (logout, lost connection)
  // does not start it again.
  if (seconds != previous && heartbeat_timer_.IsRunning())
    StartHeartbeat(seconds);
  JOV_LOG(kInfo, FormatString("receive heartbeat response, client_address:"
                              "%s:%u|heartbeat_interval:%u",
                              client_address.c_str(), client_port, seconds));
}

uint32_t IMLogin::ApplyHeartbeatInterval(uint32_t interval,
                                         const std::string& client_address,
                                         uint32_t client_port) {
  // A reply that gives no interval leaves it at 0, and the minimum then applies; without it the
  // heartbeat timer would be started with no pause between beats.
  heartbeat_interval_ = std::max(interval, kMinHeartbeatSeconds);
  std::shared_ptr<common::StatusCenter> status =
      common::StatusCenter::GetInstance();
  status->SetIntValue(common::kStatusHeartbeatInterval, heartbeat_interval_);
  status->SetStrValue(common::kStatusClientIP, client_address);
  status->SetIntValue(common::kStatusClientPort, client_port);
  return heartbeat_interval_;
}

// ---- Reconnection ----

void IMLogin::OnNetworkConnectionChange(bool connected) {
  // Recorded in any status, since the retry code asks for it later, even when the connection came
  // up before or during the login.
  connected_ = connected;
  if (status_.load() != LoginStatus::kLogined)
    return;
  // Done for both directions: offline a retry is pointless, and on a new connection it would
  // register a second time beside the request made below.
  StopReOnlineRetry();
  if (!connected) {
    StopHeartbeat();
    return;
  }
  // The new connection starts the pacing over, so its first retry comes after the shortest delay.
  reonline_failures_ = 0;
  RegisterOnline();
}

// Goes through the queue like any other request, so it waits behind a running login or logout. On
// success HandleOnlineResponse also restarts the heartbeat that a lost connection stopped.
void IMLogin::RegisterOnline() {
  auto request = std::make_unique<Request>();
  request->type = RequestType::kReOnline;
  request->user_id = GetLoginUserID();
  request->callback = imbase::BindOnce(&IMLogin::OnRegisterOnlineCompleted,
                                       weak_factory_.GetWeakPtr());
  AppendRequest(std::move(request));
}

void IMLogin::OnRegisterOnlineCompleted(const int& code,
                                        const std::string& message) {
  if (code == common::ERR_SUCC) {
    reonline_failures_ = 0;
    if (observer_)
      observer_->OnRegisterOnlineAfterReconnect();
    return;
  }
  // The request may have failed because the user left while it waited, and there is then nobody to
  // register.
  if (status_.load() != LoginStatus::kLogined)
    return;
  if (code == common::ERR_KICKED_OFF_BY_OTHER) {
    // Another login took the user's place while the connection was down
    // and the push never came: the user is forced offline.
    JOV_LOG(kWarn, "register online refused, kicked off by other");
    AppendKickoutLogout();
    return;
  }
  // The user would look logged in while offline on the service: try again,
  // paced, as long as the connection is up. A lost connection stops the
  // retries; the next connect registers anew.
  if (!connected_)
    return;
  // The delay doubles with each failure: 1, 2, 4, 8, 16 and then 32 times the first delay, cut off
  // at the maximum. Limiting the shift to 5 keeps it valid however far the counter grows.
  const int64_t delay =
      std::min(kMaxReOnlineRetrySeconds,
               kFirstReOnlineRetrySeconds << std::min(reonline_failures_, 5));
  // Raised after the delay is worked out, so the first failure waits the plain first delay.
  ++reonline_failures_;
  JOV_LOG(kWarn,
          FormatString("register online failed|error_code:%d|"
                       "error_message:%s|retry in %llds",
                       code, message.c_str(), static_cast<long long>(delay)));
  reonline_retry_timer_.Start(
      FROM_HERE, imbase::TimeDelta::FromSeconds(delay),
      imbase::BindOnce(&IMLogin::OnReOnlineRetry, weak_factory_.GetWeakPtr()));
}

void IMLogin::StopReOnlineRetry() {
  reonline_retry_timer_.Stop();
}

void IMLogin::OnReOnlineRetry() {
  // Both conditions are checked again because they may have changed while the timer ran.
  if (status_.load() == LoginStatus::kLogined && connected_)
    RegisterOnline();
}

// ---- Forced offline ----

void IMLogin::OnReceiveS2CPacket(const std::string& command,
                                 const basic::YRCopyOnWriteBuffer& body) {
  // The notification brings pushes of other commands too, and those are ignored here.
  if (command != kForceOfflineCommand)
    return;
  JOV_LOG(kTest, FormatString("command:%s|pb:%s", kForceOfflineCommand,
                              BodyHex(body).c_str()));
  // The codec's result is used as the push's sequence, where 0 stands for none.
  HandleKickoutNotify(kickout_codec_.Decode(body));
}

// The push is acknowledged whatever the login status, also when no logout follows from it. The
// logout is appended first and may already have started by the time the acknowledgement is sent.
void IMLogin::HandleKickoutNotify(uint32_t sequence) {
  JOV_LOG(kInfo,
          FormatString("login status:%s", StatusName(status_.load()).c_str()));
  // A second push while the first one's logout waits changes nothing.
  if (status_.load() == LoginStatus::kLogined && !kickout_pending_)
    AppendKickoutLogout();
  // A push without a sequence has nothing to acknowledge.
  if (sequence == 0) {
    JOV_LOG(kWarn, "force offline push without sequence, not acknowledged");
    return;
  }
  // The empty callback means that nobody waits for the outcome of the acknowledgement.
  Send(kForceOfflineCommand, kickout_codec_.Encode(sequence),
       common::SendPacketCallback());
}

void IMLogin::AppendKickoutLogout() {
  // Set before AppendRequest, which may run the logout at once. If the logout also completed
  // within that call, setting the flag afterwards would leave it true and block later pushes.
  kickout_pending_ = true;
  auto request = std::make_unique<Request>();
  request->type = RequestType::kLogout;
  request->user_id = ticket_->user_id;
  request->user_sig = ticket_->user_sig;
  request->callback =
      imbase::BindOnce(&IMLogin::OnHandleKickoutCompleted,
                       weak_factory_.GetWeakPtr(), LoginStatus::kLogined);
  AppendRequest(std::move(request));
}

void IMLogin::OnHandleKickoutCompleted(LoginStatus status_at_push,
                                       const int& code,
                                       const std::string& message) {
  // Cleared first, so that AppendKickoutLogout below can set it again for the repeated logout.
  kickout_pending_ = false;
  // Only a logout pushed out of the queue is repeated, and only while the user is still logged in.
  // The answer for it was posted, so this runs outside the append that dropped it and does not
  // recurse. With other codes, failures included, the observer still hears of the kickout.
  if (code == common::ERR_PENDING_REQUEST_ABORTED &&
      status_.load() == LoginStatus::kLogined) {
    // The logout was dropped from a full queue before it ran: the user is
    // still logged in here though no longer on the service.
    AppendKickoutLogout();
    return;
  }
  if (status_at_push == LoginStatus::kLogined && observer_)
    observer_->OnKickout();
}

// The one way out for all packets of this class. The body is moved into the packet, so callers
// cannot use it afterwards.
void IMLogin::Send(const std::string& command,
                   std::unique_ptr<basic::YRCopyOnWriteBuffer> body,
                   common::SendPacketCallback completion) {
  auto packet = std::make_unique<common::Packet>();
  packet->SetCommand(command);
  // A null body leaves the packet's data unset, and the packet is still sent.
  if (body)
    packet->SetData(std::move(*body));
  // The ticket exchange is left out because its body carries the user's signature; the other
  // commands are logged in hex.
  if (command != kTicketExchangeCommand) {
    JOV_LOG(kTest, FormatString("request|command:%s|pb:%s", command.c_str(),
                                BodyHex(packet->GetData()).c_str()));
  }
  services_->Send(std::move(packet), std::move(completion));
}

}  // namespace login
}  // namespace im
