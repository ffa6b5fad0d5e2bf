#include "tests/service/big_data_service.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <utility>

#include "storage.pb.h"
#include "tests/service/blocking_client.h"
#include "tests/service/server_key_pair.h"
#include "tests/service/stand_in_cipher.h"

namespace jov_stand_in {

namespace {

// The type 4 server of the default list: extras the apply body carries.
constexpr char kExtraServerAddress[] = "10.0.0.4";
constexpr uint16_t kExtraServerPort = 8000;
constexpr uint32_t kExtraFirst = 7;
// Its length is taken as sizeof minus one, which drops the terminating null and leaves three
// bytes.
constexpr char kExtraData[] = "\x01\x02\xab";
constexpr uint32_t kExtraSecond = 9;
// Between the two parts of an answer sent in two.
constexpr int kPartPauseMs = 100;

// Reads four bytes, highest first; the caller makes sure that |at| + 4 does not pass the end. The
// step through uint8_t matters where char is signed: a byte 0x80 would otherwise widen to
// 0xFFFFFF80 and spoil the higher bytes.
uint32_t ReadWord(const std::string& bytes, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
}

// The inverse of ReadWord: 258 is appended as 00 00 01 02.
void AppendWord(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>(value >> 24));
  out->push_back(static_cast<char>(value >> 16));
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
}

// Lays out 0x28, the head's length, a zero word, the head and 0x29, so a frame is ten bytes longer
// than its head. A 3-byte head gives 13 bytes: the length at offset 1, the zero word at 5, the
// head at 9 and the end mark at 12.
std::string Frame(const std::string& head) {
  std::string frame(1, '\x28');
  AppendWord(&frame, static_cast<uint32_t>(head.size()));
  AppendWord(&frame, 0);
  frame += head;
  frame.push_back('\x29');
  return frame;
}

}  // namespace

// Everything the handler and the socket threads share.
class BigDataService::Core {
 public:
  // What a ticket was issued with. An apply must repeat the same tiny_id and a2, and its body must
  // open with this key.
  struct Issued {
    std::string key;
    std::string tiny_id;
    std::string a2;
  };

  // Guards all the fields below. It is not recursive, so DefaultServers and Result, which run
  // while it is held, must not take it, and on_change must be called without it.
  mutable std::mutex lock;
  uint16_t port = 0;
  std::map<std::string, std::string> resources;
  std::vector<Server> servers;
  // Scripted failures wait in order and each is used once, while |answering| stays in force until
  // it is set again.
  std::deque<std::pair<int32_t, std::string>> key_failures;
  std::deque<std::pair<uint32_t, std::string>> apply_failures;
  Answering answering = Answering::kWhole;
  std::vector<KeyQuery> key_queries;
  std::vector<Apply> applies;
  // Looked up by ticket. Entries are not erased, so one ticket can serve several applies; |issued|
  // keeps the same tickets with their keys in order of issue.
  std::map<std::string, Issued> tickets;
  std::vector<std::pair<std::string, std::string>> issued;
  std::function<void()> on_change;

  // Call with |lock| held, since it reads |port|. Before Start has stored the port, the first
  // server is listed with port 0.
  std::vector<Server> DefaultServers() const {
    Server apply;
    apply.service_type = 1;
    apply.addresses.push_back({1, WireAddress("127.0.0.1"), WirePort(port)});
    Server extra;
    extra.service_type = 4;
    extra.addresses.push_back(
        {1, WireAddress(kExtraServerAddress), WirePort(kExtraServerPort)});
    extra.has_extra = true;
    extra.extra_first = kExtraFirst;
    extra.extra_data = std::string(kExtraData, sizeof(kExtraData) - 1);
    extra.extra_second = kExtraSecond;
    return {apply, extra};
  }

  // Copies the callback under the lock and runs it outside, so that it can call the accessors,
  // which take the same lock. A copy already taken may still run after SetOnChange has replaced
  // the callback.
  void Changed() {
    std::function<void()> callback;
    {
      std::lock_guard<std::mutex> hold(lock);
      callback = on_change;
    }
    if (callback)
      callback();
  }

  // Reports a change after every request, including refused ones that recorded nothing.
  void HandleKeyRequest(const Request& request, Responder& responder) {
    ServeKeyRequest(request, responder);
    Changed();
  }

  void ServeKeyRequest(const Request& request, Responder& responder) {
    // Comes first because the code below dereferences request.session. Requests refused here or
    // failing to parse leave no KeyQuery and use up no scripted failure.
    if (!request.FromSignedInUser()) {
      responder.ReplyError(kTicketRefusedCode, "ticket refused");
      return;
    }
    jov::standin::DownloadKeyRequest body;
    if (!body.ParseFromString(request.body)) {
      responder.ReplyError(kTicketRefusedCode, "bad key request");
      return;
    }
    KeyQuery query;
    query.session_tiny_id = request.session->tiny_id;
    query.tiny_id = body.tiny_id();
    query.type = body.account().type();
    query.sdk_app_id = body.account().sdk_app_id();
    query.a2 = body.account().a2();
    // Only recorded: a mismatch does not refuse the request. The ticket is tied to the session's
    // a2, not to the one in the body.
    query.a2_matches_session = body.account().a2() == request.session->a2;
    query.fourth = body.fourth();
    query.service_types.assign(body.service_types().begin(),
                               body.service_types().end());
    query.kesh_app_id = body.kesh_app_id();

    std::optional<std::pair<int32_t, std::string>> failure;
    std::vector<Server> list;
    const std::string ticket = RandomBytes(16);
    const std::string key = RandomBytes(16);
    {
      std::lock_guard<std::mutex> hold(lock);
      key_queries.push_back(query);
      // A scripted failure takes the place of issuing: the query is still recorded, but the random
      // ticket and key are dropped and never become valid.
      if (!key_failures.empty()) {
        failure = key_failures.front();
        key_failures.pop_front();
      } else {
        // The tiny id is kept as decimal text because the apply head carries it as a string and
        // the two are compared directly.
        tickets[ticket] = {key, std::to_string(request.session->tiny_id),
                           request.session->a2};
        issued.emplace_back(ticket, key);
      }
      // An empty list means the default one, so SetServers with no servers restores the default
      // rather than sending an empty list.
      list = servers.empty() ? DefaultServers() : servers;
    }
    // The reply is built and sent after the lock is released, from the local copies taken above.
    if (failure) {
      responder.ReplyError(failure->first, failure->second);
      return;
    }
    jov::standin::DownloadKeyReply reply;
    reply.set_ticket(ticket);
    reply.set_key(key);
    for (const Server& server : list) {
      jov::standin::DownloadKeyReply::Server* entry = reply.add_servers();
      entry->set_service_type(server.service_type);
      for (const Address& address : server.addresses) {
        jov::standin::DownloadKeyReply::Address* item = entry->add_addresses();
        item->set_kind(address.kind);
        item->set_ip(address.ip);
        item->set_port(address.port);
      }
      if (server.has_extra) {
        entry->mutable_extra()->set_first(server.extra_first);
        entry->mutable_extra()->set_data(server.extra_data);
        entry->mutable_extra()->set_second(server.extra_second);
      }
    }
    responder.Reply(reply.SerializeAsString());
  }

  // The answer frame to |frame|, or nothing to close without one.
  std::string AnswerApply(const std::string& frame) {
    // The record is stored whatever the outcome, and before the answer is sent, so a client that
    // has its answer can already find its apply in applies().
    Apply apply;
    apply.frame = frame;
    const std::string answer = ServeApply(frame, &apply);
    {
      std::lock_guard<std::mutex> hold(lock);
      applies.push_back(apply);
    }
    Changed();
    return answer;
  }

  // Notes the result in the record as well as in the reply, so the two agree. Takes no lock, as
  // ServeApply calls it both with and without |lock| held. Failures pass an empty |sealed_info|,
  // which leaves the info field unset.
  std::string Result(uint32_t result,
                     const std::string& message,
                     const std::string& sealed_info,
                     Apply* apply) {
    apply->result = result;
    jov::standin::ApplyReply reply;
    reply.mutable_answer()->set_result(result);
    reply.mutable_answer()->set_message(message);
    if (!sealed_info.empty())
      reply.mutable_answer()->set_info(sealed_info);
    return Frame(reply.SerializeAsString());
  }

  // Checks from the outside in: frame, head, ticket, identity, body, scripted failure, resource.
  // |apply| is filled in as each layer is decoded, so after a refusal it shows how far the request
  // got.
  std::string ServeApply(const std::string& frame, Apply* apply) {
    // The size test comes first, so the reads at offsets 0 to 8 stay in bounds. The sum is 32-bit:
    // a length near the maximum wraps to 9 or less, which cannot equal a size of at least 10.
    apply->framed = frame.size() >= 10 && frame[0] == '\x28' &&
                    frame.back() == '\x29' &&
                    ReadWord(frame, 1) + 10 == frame.size();
    if (!apply->framed)
      return Result(kBadRequestResult, "bad frame", std::string(), apply);
    // Recorded for the test to examine; a value other than zero is not refused.
    apply->zero_field = ReadWord(frame, 5);
    jov::standin::ApplyHead head;
    if (!head.ParseFromString(frame.substr(9, frame.size() - 10)))
      return Result(kBadRequestResult, "bad head", std::string(), apply);
    apply->head_decoded = true;
    apply->sdk_app_id = head.common().sdk_app_id();
    apply->tiny_id = head.common().tiny_id();
    apply->command = head.common().command();
    apply->fifth = head.common().fifth();
    apply->version = head.common().version();
    apply->a2 = head.common().a2();
    apply->eighth = head.common().eighth();
    apply->ticket = head.apply().ticket();
    apply->platform = head.apply().platform();

    Issued issued_to;
    std::optional<std::pair<uint32_t, std::string>> failure;
    {
      std::lock_guard<std::mutex> hold(lock);
      auto it = tickets.find(apply->ticket);
      if (it == tickets.end())
        return Result(kUnknownTicketResult, "invalid ticket", std::string(),
                      apply);
      issued_to = it->second;
      // A scripted failure is taken only by an apply whose ticket is known, and is used up even if
      // a check below refuses that apply first.
      if (!apply_failures.empty()) {
        failure = apply_failures.front();
        apply_failures.pop_front();
      }
    }
    if (issued_to.tiny_id != apply->tiny_id || issued_to.a2 != apply->a2)
      return Result(kRefusedResult, "ticket refused", std::string(), apply);
    std::string plain;
    jov::standin::ApplyBody body;
    if (!OpenBody(head.apply().body(), issued_to.key, &plain) ||
        !body.ParseFromString(plain)) {
      return Result(kBadRequestResult, "bad apply body", std::string(), apply);
    }
    apply->body_opened = true;
    apply->nonce = body.nonce();
    apply->business_id = body.resource().business_id();
    apply->second = body.resource().second();
    apply->download_type = body.resource().download_type();
    apply->uuid = body.resource().uuid();
    apply->has_extra_first = body.resource().has_extra_first();
    apply->extra_first = body.resource().extra_first();
    apply->extra_data = body.resource().extra_data();
    apply->extra_ip = body.resource().extra_ip();
    // Applied only after the body is decoded, so the record of a scripted failure is as full as
    // that of a success.
    if (failure)
      return Result(failure->first, failure->second, std::string(), apply);

    std::string url;
    {
      std::lock_guard<std::mutex> hold(lock);
      auto it = resources.find(apply->uuid);
      if (it == resources.end())
        return Result(kNoResourceResult, "no such resource", std::string(),
                      apply);
      url = it->second;
    }
    jov::standin::DownloadInfo info;
    info.add_entries()->set_url(url);
    // Sealed with the key issued beside the ticket, the same one that opened the request body.
    return Result(0, "OK", SealBody(info.SerializeAsString(), issued_to.key),
                  apply);
  }
};

// static
uint32_t BigDataService::WireAddress(const std::string& ipv4) {
  in_addr address;
  if (inet_pton(AF_INET, ipv4.c_str(), &address) != 1)
    return 0;
  // The bytes in their order on the wire, read as a little-endian number:
  // the first byte is the lowest-order one.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&address.s_addr);
  return static_cast<uint32_t>(bytes[0]) |
         (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) |
         (static_cast<uint32_t>(bytes[3]) << 24);
}

// static
uint32_t BigDataService::WirePort(uint16_t port) {
  // Swaps the two bytes whatever the host's order: 8000 is 0x1F40 and becomes 0x401F, or 16415.
  return static_cast<uint32_t>(((port & 0xFF) << 8) | (port >> 8));
}

// The handler holds its own reference to Core rather than |this|, so it stays valid if the service
// calls it after this object is gone.
BigDataService::BigDataService(StandInService* service)
    : core_(std::make_shared<Core>()) {
  service->RegisterHandler(
      kDownloadKeyCommand,
      [core = core_](const Request& request, Responder& responder) {
        core->HandleKeyRequest(request, responder);
      });
}

// The socket threads use |this|, so they must be joined before the members go.
BigDataService::~BigDataService() {
  Stop();
}

// Listens on loopback only, on a port the system picks because sin_port stays 0; getsockname then
// reads it back. Returns false if already started, and also after Stop, which leaves listen_fd_
// set.
bool BigDataService::Start() {
  if (listen_fd_ >= 0)
    return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The pipe is made last, so on any failure here the socket is the one thing left to close.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    close(fd);
    return false;
  }
  listen_fd_ = fd;
  port_ = ntohs(address.sin_port);
  {
    std::lock_guard<std::mutex> hold(core_->lock);
    // Set before the accept thread starts, so the default server list names the real port by the
    // time a connection can be served.
    core_->port = port_;
  }
  accept_thread_ = std::thread(&BigDataService::AcceptLoop, this);
  return true;
}

// Does nothing before Start or on a second call. Must not be called from on_change on a
// connection's thread, which would then have to join itself.
void BigDataService::Stop() {
  {
    std::lock_guard<std::mutex> hold(threads_lock_);
    if (stopping_ || listen_fd_ < 0)
      return;
    // Set under the lock AcceptLoop takes to register a connection: each one is either in
    // open_fds_ and shut down here, or sees the flag and is closed there.
    stopping_ = true;
    for (int fd : open_fds_)
      shutdown(fd, SHUT_RDWR);
  }
  const char one = 1;
  // The byte is never read, so the pipe stays readable and wakes every thread polling it, not just
  // one.
  if (write(stop_pipe_[1], &one, 1) < 0) {
    // The pipe is ours and empty: a failure leaves the threads to the
    // shutdown above.
  }
  shutdown(listen_fd_, SHUT_RDWR);
  // Joined before threads_ is taken, since only the accept thread adds to it.
  accept_thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(threads_lock_);
    threads.swap(threads_);
  }
  // Joined without threads_lock_, which each connection takes on its way out; holding it here
  // would deadlock. The descriptors are closed only after this, when no thread can still poll
  // them.
  for (std::thread& thread : threads)
    thread.join();
  close(listen_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

void BigDataService::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    // Checked before the listener, so a stop wins over a waiting connection.
    if (fds[1].revents)
      return;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These concern one call or one client, so the loop goes on; any other error ends accepting.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
        continue;
      return;
    }
    const int on = 1;
    // Sends small writes at once; otherwise the second part of a split answer could be held back
    // until the first is acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    std::lock_guard<std::mutex> hold(threads_lock_);
    if (stopping_) {
      close(fd);
      return;
    }
    ++accepted_;
    open_fds_.insert(fd);
    threads_.emplace_back(&BigDataService::ServeConnection, this, fd);
  }
}

// Serves one apply per connection: collects a frame, has Core answer it, delivers the answer as
// |answering| says and waits for the client to close. A client that closes early, or a stop, ends
// it with no answer.
void BigDataService::ServeConnection(int fd) {
  // Waits |ms| (forever when negative) for |fd| to be readable or the stop;
  // false when stopping.
  auto wait = [this, fd](int ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int ready;
    do {
      ready = poll(fds, 2, ms);
    } while (ready < 0 && errno == EINTR);
    // A timeout also counts as true, so the caller can tell a pause that ran out from a stop.
    return ready >= 0 && !fds[1].revents;
  };
  std::string frame;
  bool complete = false;
  char chunk[4096];
  // The limit is checked between reads: a frame still incomplete beyond it is dropped without an
  // answer.
  while (!complete && frame.size() <= kMaxFrameBytes) {
    if (!wait(-1))
      break;
    const ssize_t got = recv(fd, chunk, sizeof(chunk), 0);
    if (got <= 0)
      break;
    frame.append(chunk, static_cast<size_t>(got));
    if (frame[0] != '\x28')
      complete = true;  // Not a frame: answered as a bad one.
    else if (frame.size() >= 5)
      complete = frame.size() >= ReadWord(frame, 1) + size_t{10};
  }
  if (complete) {
    const std::string answer = core_->AnswerApply(frame);
    // Read after the apply is handled, so an on_change callback can still choose how this very
    // answer is delivered.
    Answering answering;
    {
      std::lock_guard<std::mutex> hold(core_->lock);
      answering = core_->answering;
    }
    switch (answering) {
      case Answering::kWhole:
        SendAll(fd, answer);
        break;
      case Answering::kInTwoParts: {
        // An odd size puts the extra byte in the second part: 25 bytes go as 12 and 13.
        const size_t half = answer.size() / 2;
        // The pause ends early if the client sends or closes; only a stop skips the second part.
        if (SendAll(fd, answer.substr(0, half)) && !wait(kPartPauseMs))
          break;
        SendAll(fd, answer.substr(half));
        break;
      }
      // The apply has been handled and recorded by now; only its answer is withheld.
      case Answering::kClose:
        break;
      case Answering::kSilent:
        // Until the client gives up.
        while (wait(-1)) {
          if (recv(fd, chunk, sizeof(chunk), 0) <= 0)
            break;
        }
        break;
    }
    if (answering != Answering::kClose) {
      // Open until the client is done with it.
      while (wait(-1)) {
        // Anything more the client sends is read and dropped.
        if (recv(fd, chunk, sizeof(chunk), 0) <= 0)
          break;
      }
    }
  }
  {
    std::lock_guard<std::mutex> hold(threads_lock_);
    // Removed before the close, so that Stop cannot shut down a descriptor number the system has
    // since given to something else.
    open_fds_.erase(fd);
  }
  close(fd);
}

void BigDataService::SetResource(const std::string& uuid,
                                 const std::string& url) {
  std::lock_guard<std::mutex> hold(core_->lock);
  core_->resources[uuid] = url;
}

void BigDataService::SetServers(std::vector<Server> servers) {
  std::lock_guard<std::mutex> hold(core_->lock);
  core_->servers = std::move(servers);
}

// Takes the lock that Core's function of the same name expects to be held.
std::vector<BigDataService::Server> BigDataService::DefaultServers() const {
  std::lock_guard<std::mutex> hold(core_->lock);
  return core_->DefaultServers();
}

// Calls add up: two of them fail the next two well-formed queries from signed-in users, in order.
void BigDataService::FailNextKey(int32_t code, const std::string& message) {
  std::lock_guard<std::mutex> hold(core_->lock);
  core_->key_failures.emplace_back(code, message);
}

void BigDataService::SetAnswering(Answering answering) {
  std::lock_guard<std::mutex> hold(core_->lock);
  core_->answering = answering;
}

void BigDataService::FailNextApply(uint32_t result,
                                   const std::string& message) {
  std::lock_guard<std::mutex> hold(core_->lock);
  core_->apply_failures.emplace_back(result, message);
}

// Returns a copy made under the lock, as do the two accessors below, so the result does not change
// while connections go on adding records.
std::vector<BigDataService::KeyQuery> BigDataService::key_queries() const {
  std::lock_guard<std::mutex> hold(core_->lock);
  return core_->key_queries;
}

std::vector<BigDataService::Apply> BigDataService::applies() const {
  std::lock_guard<std::mutex> hold(core_->lock);
  return core_->applies;
}

std::vector<std::pair<std::string, std::string>> BigDataService::issued()
    const {
  std::lock_guard<std::mutex> hold(core_->lock);
  return core_->issued;
}

// The callback runs on whichever thread handled the request, so it must guard whatever it shares
// with the test. An empty function turns the reports off.
void BigDataService::SetOnChange(std::function<void()> on_change) {
  std::lock_guard<std::mutex> hold(core_->lock);
  core_->on_change = std::move(on_change);
}

}  // namespace jov_stand_in
