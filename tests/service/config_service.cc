/*
 * Answers configuration fetches from one stored record and pushes records and control settings to
 * connected clients. A fetch is handled by the two callbacks that Core registers: the first parses
 * and logs it, the second replies with a copy of the current record. The record and the fetch log
 * share one lock, so test threads can set and read them while requests are served. Pushes are
 * built from the caller's argument and leave the stored record alone.
 */
#include "tests/service/config_service.h"

#include <mutex>
#include <utility>

#include "server_config.pb.h"

namespace jov_stand_in {

class ConfigService::Core : public ScriptedHandlers {
 public:
  using ScriptedHandlers::ScriptedHandlers;

  void Install() {
    Register(
        kFetchConfigCommand,
        [this](const Request& request,
               const LoginService::TicketHolder& holder) {
          // A body that does not parse is refused and not logged. A good one is logged before the
          // change is signalled, under the same lock, so a waiter woken by it finds the entry.
          jov::standin::FetchConfigRequest body;
          if (!body.ParseFromString(request.body))
            return false;
          std::lock_guard<std::mutex> hold(lock());
          fetches_.push_back(
              Fetch{holder.user_id, body.sdk_app_id(), body.version()});
          ChangedLocked();
          return true;
        },
        [this](const Request& request, Responder& responder,
               const LoginService::TicketHolder& holder) {
          // Copied so that the lock is not held while the reply is serialized and sent.
          ConfigRecord record;
          {
            std::lock_guard<std::mutex> hold(lock());
            record = record_;
          }
          // The id comes from the ticket holder, not from the fetch body. Only the copy is filled
          // in, so record_ keeps its 0 and the next holder gets its own id.
          if (record.sdk_app_id == 0)
            record.sdk_app_id = holder.app_id;
          responder.Reply(RecordBody(record));
        });
  }

  void SetRecord(const ConfigRecord& record) {
    std::lock_guard<std::mutex> hold(lock());
    record_ = record;
  }

  std::vector<Fetch> fetches() const {
    std::lock_guard<std::mutex> hold(lock());
    return fetches_;
  }

 private:
  // A bare result travels in an ordinary record with only the error fields filled; the application
  // id stays 0 here.
  std::string ResultHeadBody(const std::string& command,
                             int32_t code,
                             const std::string& text) const override {
    ConfigRecord record;
    record.error_code = code;
    record.error_message = text;
    return RecordBody(record);
  }

  ConfigRecord record_;
  std::vector<Fetch> fetches_;
};

// static
std::string ConfigService::RecordBody(const ConfigRecord& record) {
  jov::standin::ServerConfigRecord body;
  body.set_error_code(record.error_code);
  body.set_error_message(record.error_message);
  body.set_sdk_app_id(record.sdk_app_id);
  body.set_version(record.version);
  body.set_json_config(record.json);
  body.set_expired_time(record.expired_seconds);
  return body.SerializeAsString();
}

// static
std::string ConfigService::ControlBody(const ControlConfig& control) {
  jov::standin::ControlConfig body;
  // The conditions test whether a value is present, not what it is: use_anycast set to false is
  // still written. The mutable_ calls create their sub-record, so they must stay inside the
  // conditions or empty sub-records would be sent.
  if (control.log_auto_upload)
    body.mutable_report()->set_log_auto_upload(*control.log_auto_upload);
  if (control.first_report_time)
    body.mutable_report()->set_first_report_time(*control.first_report_time);
  if (control.report_interval)
    body.mutable_report()->set_report_interval(*control.report_interval);
  if (control.use_anycast)
    body.mutable_login()->set_use_anycast(*control.use_anycast);
  if (control.anycast_timeout)
    body.mutable_login()->set_anycast_timeout(*control.anycast_timeout);
  if (control.httpdns_timeout)
    body.mutable_login()->set_httpdns_timeout(*control.httpdns_timeout);
  if (control.first_push_ip_prior)
    body.mutable_login()->set_first_push_ip_prior(*control.first_push_ip_prior);
  if (control.group_info_expired)
    body.mutable_group()->set_group_info_expired(*control.group_info_expired);
  if (control.group_member_info_expired) {
    body.mutable_group()->set_group_member_info_expired(
        *control.group_member_info_expired);
  }
  if (control.avchatroom_info_expired) {
    body.mutable_group()->set_avchatroom_info_expired(
        *control.avchatroom_info_expired);
  }
  if (control.user_info_expired) {
    body.mutable_relationship()->set_user_info_expired(
        *control.user_info_expired);
  }
  if (control.friend_info_expired) {
    body.mutable_relationship()->set_friend_info_expired(
        *control.friend_info_expired);
  }
  return body.SerializeAsString();
}

ConfigService::ConfigService(StandInService* service, LoginService* login)
    : core_(std::make_shared<Core>(service, login)) {
  core_->Install();
}

ConfigService::~ConfigService() = default;

void ConfigService::SetRecord(const ConfigRecord& record) {
  core_->SetRecord(record);
}

void ConfigService::Script(const ScriptedAnswer& answer, int count) {
  core_->Script(kFetchConfigCommand, answer, count);
}

// A later fetch still gets what SetRecord last stored. An application id of 0 is pushed as 0.
void ConfigService::PushRecord(const ConfigRecord& record) {
  core_->service()->PushToAll(kPushConfigCommand, RecordBody(record));
}

void ConfigService::PushControl(const ControlConfig& control) {
  core_->service()->PushToAll(kControlConfigCommand, ControlBody(control));
}

std::vector<ConfigService::Fetch> ConfigService::fetches() const {
  return core_->fetches();
}

bool ConfigService::WaitUntil(const std::function<bool()>& condition,
                              std::chrono::milliseconds timeout) {
  return core_->WaitUntil(condition, timeout);
}

}  // namespace jov_stand_in
