/*
 * Carries a resource download through a key request over the long connection, an apply over a
 * BigDataSocket that yields a URL, and an HTTP GET into a file. Init() has to be answered before
 * an apply can succeed, because the server address and the key come from key_and_address_.
 * Registered work sits in requests_ under a rising id; callbacks hold a weak pointer and that id,
 * so one that comes after its request has ended finds nothing. To end such a request, the code
 * takes it out, leaves its destruction to a later task and then runs the user's callback.
 */
#include "core/common/bigdatachannel/big_data_channel.h"

#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "core/common/bigdatachannel/big_data_socket.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/longconnection/packet.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

// One resource request: the apply exchange's socket and, for downloads, the
// HTTP client, with the callbacks that end it.
struct BigDataChannel::Request {
  DownloadParam param;
  std::unique_ptr<BigDataSocket> socket;
  // Set for URL requests only. A download uses download_completion instead and gets its URL
  // through a second Request, which has a url_completion of its own.
  ResultCallback url_completion;
  std::unique_ptr<HttpClient> http_client;
  ProgressCallback progress;
  ResultCallback download_completion;

  // Destroying a request stops whatever it still has under way, so dropping requests_ with the
  // channel also ends the open sockets and transfers.
  ~Request() {
    if (socket)
      socket->Close();
    if (http_client && http_client->IsRunning())
      http_client->Cancel();
  }
};

namespace {

void LogError(int code, const std::string& message) {
  JOV_LOG(kError, util::FormatString("error code:%d|error message:%s", code,
                                     util::EscapeForLog(message).c_str()));
}

}  // namespace

// static
BigDataChannel* BigDataChannel::GetInstance() {
  static imbase::NoDestructor<BigDataChannel> instance;
  return instance.get();
}

BigDataChannel::BigDataChannel() : BigDataChannel(nullptr, nullptr) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

BigDataChannel::BigDataChannel(LongConnection* connection,
                               const imbase::TickClock* clock)
    : connection_(connection), clock_(clock) {
  // The checker binds to the first sequence that makes a checked call, so the channel may be built
  // on another thread than the one that uses it.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

BigDataChannel::~BigDataChannel() = default;

// static
imnet::IPEndPoint BigDataChannel::EndPointOf(const IPAddress& address) {
  const uint32_t ip = address.ip;
  const std::string text =
      util::FormatString("%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF,
                         (ip >> 16) & 0xFF, (ip >> 24) & 0xFF);
  // Swaps the two low bytes and ignores the rest: 0x5000 becomes 0x0050, which is port 80.
  const uint16_t port = static_cast<uint16_t>(((address.port & 0xFF) << 8) |
                                              ((address.port >> 8) & 0xFF));
  return util::MakeEndPoint(text, port);
}

void BigDataChannel::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  scoped_refptr<Ticket> ticket =
      SystemConfig::GetInstance()->GetLoginUserTicket();
  if (!ticket) {
    JOV_LOG(kError, "invalid ticket");
    return;
  }
  auto packet = std::make_unique<Packet>();
  packet->SetCommand(BigDataCodec::kKeyCommand);
  packet->SetData(BigDataCodec().EncodeGetDownloadKeyRequest(
      ticket->sdk_app_id, ticket->a2, ticket->tiny_id));
  LongConnection* connection =
      connection_ ? connection_ : LongConnection::GetInstance();
  // The present generation travels with the request. If Uninit() raises it from 0 to 1 before the
  // answer comes, the answer still carries 0 and is dropped, so a former user's key can't be
  // stored for the next one.
  connection->Send(std::move(packet),
                   imbase::BindOnce(&BigDataChannel::OnGetKeyAndIp, AsWeakPtr(),
                                    key_generation_));
}

void BigDataChannel::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The ticket, key and servers belong to the user who leaves.
  key_and_address_ = DownloadKeyAndAddress();
  ++key_generation_;
  // The next Init may come from another thread.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

void BigDataChannel::OnGetKeyAndIp(uint64_t generation,
                                   int code,
                                   const std::string& message,
                                   const basic::YRCopyOnWriteBuffer& body) {
  if (generation != key_generation_)
    return;  // Asked for before a logout.
  if (code != 0) {
    LogError(code, message);
    return;
  }
  // The decoder writes key_and_address_ only when the whole answer could be read, so a bad answer
  // leaves the earlier key and servers in use.
  const imbase::Value result =
      BigDataCodec().DecodeGetDownloadKeyRequest(body, key_and_address_);
  const int decoded = result.FindIntKey("error_code").value_or(0);
  if (decoded != 0) {
    const std::string* text = result.FindStringKey("error_message");
    LogError(decoded, text ? *text : std::string());
  }
}

// Can run |callback| before it returns, when no usable address is stored or no frame can be built;
// otherwise the callback waits for OnApplyAnswer().
void BigDataChannel::GetDownloadUrl(const DownloadParam& param,
                                    ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto request = std::make_unique<Request>();
  request->param = param;
  request->url_completion = std::move(callback);

  // Only the first server of the apply type is looked at, and in it only
  // its first address of the apply kind.
  const IPAddress* address = nullptr;
  for (const ServerAddress& server : key_and_address_.servers) {
    if (server.service_type != kApplyServiceType)
      continue;
    for (const IPAddress& candidate : server.addresses) {
      if (candidate.kind == kApplyAddressKind) {
        address = &candidate;
        break;
      }
    }
    break;
  }
  // Serves the endings before the request is registered: it is still owned by the local pointer,
  // so it needs no TakeRequest() and goes when the method returns.
  auto fail = [&request](int code, const char* message) {
    LogError(code, message);
    std::move(request->url_completion).Run(code, message, std::string());
  };
  // The port is tested on its low 16 bits because EndPointOf() uses no others: 0x10000 counts as 0
  // here.
  if (!address || address->ip == 0 || (address->port & 0xFFFF) == 0) {
    fail(ERR_INTERNAL_ERROR, "invalid server address list");
    return;
  }
  const basic::YRCopyOnWriteBuffer frame =
      BigDataCodec().EncodeGetDownloadUrlRequest(param, key_and_address_);
  if (frame.empty()) {
    // No login ticket, or a key of the wrong length: nothing can be sealed.
    fail(ERR_INTERNAL_ERROR, "invalid download key");
    return;
  }
  const uint64_t request_id = next_request_id_++;
  request->socket = std::make_unique<BigDataSocket>(clock_);
  // The raw pointer is taken before the request moves into the map. It stays valid, as the move
  // hands over ownership and leaves the Request and its socket where they are.
  BigDataSocket* socket = request->socket.get();
  requests_[request_id] = std::move(request);
  socket->Send(EndPointOf(*address), frame,
               imbase::BindOnce(&BigDataChannel::OnApplyAnswer, AsWeakPtr(),
                                request_id));
}

void BigDataChannel::OnApplyAnswer(uint64_t request_id,
                                   int code,
                                   const std::string& message,
                                   const basic::YRCopyOnWriteBuffer& answer) {
  // Taking the request out first is what limits it to one completion: a second answer with the
  // same id gets null and returns.
  std::unique_ptr<Request> request = TakeRequest(request_id);
  if (!request)
    return;
  std::string url;
  int result_code = code;
  std::string result_message = message;
  if (code != 0) {
    LogError(code, message);
  } else {
    const imbase::Value result = BigDataCodec().DecodeGetDownloadUrlResponse(
        answer, key_and_address_, url);
    result_code = result.FindIntKey("error_code").value_or(0);
    const std::string* text = result.FindStringKey("error_message");
    result_message = text ? *text : std::string();
    if (result_code != 0) {
      LogError(result_code, result_message);
      url.clear();
    }
  }
  // The callback is moved out before the request is given away, and it runs last, so it may start
  // new requests or drop the channel without this method touching either afterwards.
  ResultCallback completion = std::move(request->url_completion);
  ReleaseSoon(std::move(request));
  if (!completion.is_null())
    std::move(completion).Run(result_code, result_message, url);
}

void BigDataChannel::DownloadFile(const DownloadParam& param,
                                  ProgressCallback progress,
                                  ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto request = std::make_unique<Request>();
  request->param = param;
  request->progress = std::move(progress);
  request->download_completion = std::move(callback);
  request->http_client = std::make_unique<HttpClient>();
  request->http_client->SetTimeout(kRequestTimeoutMs);
  const uint64_t request_id = next_request_id_++;
  // The request must be in the map before GetDownloadUrl() is called, since that can fail at once
  // and run OnDownloadUrl() from inside this call. For a first download, the file request has id 1
  // and its URL request id 2.
  requests_[request_id] = std::move(request);
  GetDownloadUrl(param, imbase::BindOnce(&BigDataChannel::OnDownloadUrl,
                                         AsWeakPtr(), request_id));
}

void BigDataChannel::OnDownloadUrl(uint64_t request_id,
                                   const int& code,
                                   const std::string& message,
                                   const std::string& url) {
  auto it = requests_.find(request_id);
  if (it == requests_.end())
    return;
  Request* request = it->second.get();
  // An empty URL can come with code 0, when the answer lists no URL. It must not reach GetFile(),
  // so it ends the download with ERR_INTERNAL_ERROR.
  if (code != 0 || url.empty()) {
    std::unique_ptr<Request> ended = TakeRequest(request_id);
    ResultCallback completion = std::move(ended->download_completion);
    ReleaseSoon(std::move(ended));
    if (code != 0)
      std::move(completion).Run(code, message, std::string());
    else
      std::move(completion)
          .Run(ERR_INTERNAL_ERROR, "invalid download url", std::string());
    return;
  }
  // The client belongs to the request, which stays in requests_ during the transfer; taking it out
  // earlier would lead to a Cancel().
  request->http_client->GetFile(
      url, request->param.file_path,
      imbase::BindRepeating(&BigDataChannel::OnDownloadProgress, AsWeakPtr(),
                            request_id),
      imbase::BindOnce(&BigDataChannel::OnDownloadComplete, AsWeakPtr(),
                       request_id));
}

void BigDataChannel::OnDownloadProgress(uint64_t request_id,
                                        uint64_t done,
                                        uint64_t total) {
  auto it = requests_.find(request_id);
  if (it != requests_.end() && !it->second->progress.is_null())
    it->second->progress.Run(done, total);
}

void BigDataChannel::OnDownloadComplete(
    uint64_t request_id,
    int code,
    const HttpHeaders& headers,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body) {
  std::unique_ptr<Request> request = TakeRequest(request_id);
  if (!request)
    return;
  ResultCallback completion = std::move(request->download_completion);
  // Copied now because |request| is null after the move into ReleaseSoon().
  const std::string path = request->param.file_path;
  ReleaseSoon(std::move(request));
  if (completion.is_null())
    return;
  // Success is reported as code 0 with the local path, not as the HTTP status; a 404 is passed on
  // as 404 with an empty message and path.
  if (util::IsHttpSuccess(code))
    std::move(completion).Run(0, std::string(), path);
  else
    std::move(completion).Run(code, std::string(), std::string());
}

std::unique_ptr<BigDataChannel::Request> BigDataChannel::TakeRequest(
    uint64_t request_id) {
  auto it = requests_.find(request_id);
  if (it == requests_.end())
    return nullptr;
  std::unique_ptr<Request> request = std::move(it->second);
  requests_.erase(it);
  return request;
}

void BigDataChannel::ReleaseSoon(std::unique_ptr<Request> request) {
  // The socket or HTTP client whose callback is running goes once it has
  // returned.
  imbase::SequencedTaskRunnerHandle::Get()->PostTask(
      FROM_HERE, imbase::BindOnce([](std::unique_ptr<Request> request) {},
                                  std::move(request)));
}

}  // namespace common
}  // namespace im
