/*
 * Answers upload-signature requests on a StandInService with URLs from an ObjectStorageServer, and
 * lets a test script the next answers and read back what arrived. The constructor registers a
 * handler that shares a Core with this object, and the public methods forward to that same Core,
 * so test code and handler meet there under one mutex. A request is checked for a signed-in user,
 * decoded and recorded, then answered by the oldest scripted entry or, with none queued, by a
 * normal reply. The query callback runs last.
 */
#include "tests/service/upload_signature_service.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <utility>

#include "storage.pb.h"

namespace jov_stand_in {

class UploadSignatureService::Core {
 public:
  Core(ObjectStorageServer* storage) : storage_(storage) {}

  // What the next request gets instead of its signature.
  struct Scripted {
    // kReplyError puts the code inside a well-formed reply message, kTransport hands it to
    // ReplyError, and kRaw sends |text| unchanged and ignores |code|.
    enum Kind { kReplyError, kRaw, kTransport };
    Kind kind = kReplyError;
    int32_t code = 0;
    std::string text;
  };

  void Script(Scripted scripted) {
    std::lock_guard<std::mutex> hold(lock_);
    scripted_.push_back(std::move(scripted));
  }

  std::vector<Query> queries() const {
    std::lock_guard<std::mutex> hold(lock_);
    return queries_;
  }

  void SetOnQuery(std::function<void()> on_query) {
    std::lock_guard<std::mutex> hold(lock_);
    on_query_ = std::move(on_query);
  }

  void Handle(const Request& request, Responder& responder) {
    Serve(request, responder);
    std::function<void()> on_query;
    {
      // Copied under the lock but called after its release, so the callback may itself call
      // queries() or SetOnQuery() without blocking on this mutex. It also runs for refused and
      // undecodable requests, since those return early only from Serve.
      std::lock_guard<std::mutex> hold(lock_);
      on_query = on_query_;
    }
    if (on_query)
      on_query();
  }

 private:
  void Serve(const Request& request, Responder& responder) {
    if (!request.FromSignedInUser()) {
      responder.ReplyError(kTicketRefusedCode, "ticket refused");
      return;
    }
    jov::standin::UploadSignatureRequest body;
    if (!body.ParseFromString(request.body)) {
      responder.ReplyError(kBadRequestCode, "bad signature request");
      return;
    }
    Query query;
    query.connection_id = request.connection_id;
    query.tiny_id = request.session->tiny_id;
    query.first = body.first();
    query.second = body.second();
    query.platform = body.platform();
    query.sdk_app_id = body.sdk_app_id();
    query.user_id = body.user_id();
    query.file_type = body.file_type();
    query.object_name = body.object_name();
    query.eighth = body.eighth();
    query.has_eighth = body.has_eighth();
    query.body = request.body;
    std::optional<Scripted> scripted;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Only requests that passed both checks above are recorded and use up a scripted entry. A
      // refused one leaves the queue as it was, so the script waits for the next good request.
      queries_.push_back(query);
      if (!scripted_.empty()) {
        scripted = scripted_.front();
        scripted_.pop_front();
      }
    }
    if (scripted) {
      switch (scripted->kind) {
        case Scripted::kTransport:
          responder.ReplyError(scripted->code, scripted->text);
          return;
        case Scripted::kRaw:
          responder.Reply(scripted->text);
          return;
        case Scripted::kReplyError: {
          jov::standin::UploadSignatureReply reply;
          reply.set_error_code(static_cast<uint32_t>(scripted->code));
          reply.set_error_message(scripted->text);
          responder.Reply(reply.SerializeAsString());
          return;
        }
      }
    }
    const std::string& name = query.object_name;
    jov::standin::UploadSignatureReply reply;
    reply.set_error_code(0);
    reply.set_error_message("OK");
    reply.set_expired_time(
        static_cast<uint32_t>(NowSeconds() + kExpirySeconds));
    reply.set_head_url(storage_->SignedUrl(name));
    reply.set_upload_url(storage_->SignedUrl(name));
    reply.set_down_url(storage_->ObjectUrl(name));
    reply.set_ci_url(storage_->ObjectUrl(name));
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Counts recorded queries, scripted ones included: if the first query got a scripted
      // failure, the second gets "sig-2".
      reply.set_request_id("sig-" + std::to_string(queries_.size()));
    }
    reply.set_renewal_url(storage_->SignedUrl(name));
    reply.set_renewal_key(storage_->CopySource(name));
    responder.Reply(reply.SerializeAsString());
  }

  // Not owned. The handler uses it for unscripted answers, so it must outlive the handler and not
  // just the UploadSignatureService.
  ObjectStorageServer* const storage_;
  mutable std::mutex lock_;
  std::deque<Scripted> scripted_;
  std::vector<Query> queries_;
  std::function<void()> on_query_;
};

UploadSignatureService::UploadSignatureService(StandInService* service,
                                               ObjectStorageServer* storage)
    : core_(std::make_shared<Core>(storage)) {
  service->RegisterHandler(
      kUploadSignatureCommand,
      [core = core_](const Request& request, Responder& responder) {
        core->Handle(request, responder);
      });
}

UploadSignatureService::~UploadSignatureService() = default;

void UploadSignatureService::FailNext(uint32_t code,
                                      const std::string& message) {
  // Serve casts the code back to unsigned, so 4294967295 is held as -1 and still reaches the reply
  // as 4294967295.
  core_->Script(
      {Core::Scripted::kReplyError, static_cast<int32_t>(code), message});
}

void UploadSignatureService::ReplyRawNext(const std::string& body) {
  core_->Script({Core::Scripted::kRaw, 0, body});
}

void UploadSignatureService::FailTransportNext(int32_t code,
                                               const std::string& message) {
  core_->Script({Core::Scripted::kTransport, code, message});
}

std::vector<UploadSignatureService::Query> UploadSignatureService::queries()
    const {
  return core_->queries();
}

void UploadSignatureService::SetOnQuery(std::function<void()> on_query) {
  core_->SetOnQuery(std::move(on_query));
}

}  // namespace jov_stand_in
