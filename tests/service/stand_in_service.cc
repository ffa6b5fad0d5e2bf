/*
 * Runs a TCP service on one thread that polls a wake pipe, the listening socket and the open
 * connections. Received bytes are cut into frames, decrypted, and passed through an optional hook
 * to the handler registered for the command; replies are sealed, appended to the connection's
 * output and sent as the socket takes them. Connections and timers belong to that thread and have
 * no lock. Other threads reach them through Post, which queues a task under lock_ and wakes the
 * loop. lock_ also guards the handlers, hook, sessions and the list of open ids.
 */
#include "tests/service/stand_in_service.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <zlib.h>

#include "tests/service/stand_in_cipher.h"
#include "tests/service/stand_in_frames.h"
#include "transport.pb.h"

#ifndef JOV_DEFAULT_FIXED_KEY
#error "JOV_DEFAULT_FIXED_KEY is set by the build"
#endif

namespace jov_stand_in {

namespace {

// The key of a session's type 1 frames: the first 16 bytes of its d2 key,
// zero-filled when shorter; no session means 16 zero bytes.
std::string SessionKey(const std::optional<Session>& session) {
  // Replacing as many bytes as are inserted keeps the key at the 16 bytes the cipher reads: a
  // 10-byte d2 key fills bytes 0 to 9 and leaves the other 6 as they were.
  std::string key(16, '\0');
  if (session)
    key.replace(0, std::min<size_t>(16, session->d2_key.size()),
                session->d2_key.substr(0, 16));
  return key;
}

std::string Compress(const std::string& data) {
  // compressBound gives the worst-case size; compress2 then sets length to the bytes really
  // written, and the buffer is cut to that.
  uLongf length = compressBound(data.size());
  std::string out(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                reinterpret_cast<const Bytef*>(data.data()), data.size(),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return std::string();
  }
  out.resize(length);
  return out;
}

}  // namespace

std::string AddressListBody(const std::vector<AddressEntry>& entries,
                            std::optional<uint32_t> cache_seconds) {
  jov::standin::AddressListAnswer answer;
  for (const AddressEntry& entry : entries) {
    jov::standin::AddressEntry* out = answer.add_entries();
    out->set_ip(entry.ip);
    out->set_port(entry.port);
  }
  // The field stays unset without a value, so "no cache time" remains distinct from a time of 0.
  if (cache_seconds)
    answer.set_cache_seconds(*cache_seconds);
  return WrapAddressList(answer.SerializeAsString());
}

// Returns the bare protobuf message, unlike AddressListBody, which also puts the address-list
// frame around it.
std::string FreezeOrderBody(const std::string& command,
                            int32_t seconds,
                            int32_t error_code,
                            const std::string& error_message) {
  jov::standin::FreezeOrder order;
  order.set_command(command);
  order.set_seconds(seconds);
  order.set_error_code(error_code);
  order.set_error_message(error_message);
  return order.SerializeAsString();
}

// Owned by connections_ and destroyed by CloseOnServiceThread. Writing, flushing or running a
// handler can lead there, so code that goes on afterwards looks the connection up again by id.
struct StandInService::Connection {
  uint64_t id = 0;
  int fd = -1;
  // The client's IPv4 address as seen here, host order.
  uint32_t peer_ip = 0;
  // Received bytes; those before |in_start| are handled already and are
  // dropped at the end of each read, not frame by frame, so that a read of
  // many frames costs no more than their bytes.
  std::string in;
  size_t in_start = 0;
  // Bytes not yet accepted by the socket. While there are some, Run also polls the connection for
  // writability.
  std::string out;
  // The session of the latest type 1 request; pushes use it.
  std::optional<Session> session;
};

// ---- Responder ----

Responder::Responder(StandInService* service, const Request& request)
    : service_(service),
      connection_id_(request.connection_id),
      seq_(request.seq),
      command_(request.command),
      encryption_type_(request.encryption_type),
      session_(request.session) {}

// Answers with the sequence number, command and session copied from the request, so the reply uses
// the key the request came with even if the connection has since taken another session.
void Responder::Reply(const std::string& body, const ReplyOptions& options) {
  if (answer_lost_)
    return;
  service_->SendResponse(connection_id_, seq_, command_,
                         options.encryption_type.value_or(encryption_type_),
                         session_, 0, std::string(), body, options);
}

void Responder::ReplyError(int32_t code,
                           const std::string& message,
                           const std::string& body,
                           const ReplyOptions& options) {
  if (answer_lost_)
    return;
  service_->SendResponse(connection_id_, seq_, command_,
                         options.encryption_type.value_or(encryption_type_),
                         session_, code, message, body, options);
}

// Not subject to answer_lost_: pushes still go out when the answer itself is suppressed. It works
// on the connections directly rather than through Post, so it must run on the service thread, as
// handlers do.
void Responder::Push(const std::string& command, const std::string& body) {
  service_->SendPush(connection_id_, command, body);
}

void Responder::Close() {
  service_->CloseOnServiceThread(connection_id_);
}

// ---- StandInService ----

StandInService::Options::Options() : fixed_key(DefaultFixedKey()) {}

// static
std::string StandInService::DefaultFixedKey() {
  return FromHex(JOV_DEFAULT_FIXED_KEY);
}

// static
size_t StandInService::PushFrameLength(const std::string& command,
                                       size_t body_length) {
  // The clear head: length, tag, encryption type, a zero byte and the user
  // number (at most 20 digits) behind its length.
  const size_t clear_head = 4 + 4 + 1 + 1 + 4 + 20;
  // The inner head: its length, sequence, code, an empty message, the
  // command, an empty further string and the flags; then the body behind
  // its length.
  const size_t inner = 4 + 4 + 4 + 4 + (4 + command.size()) + 4 + 4 + 4 +
                       body_length;
  // Sealing adds a header byte, two bytes of salt, up to 7 of padding and a
  // 7-byte trailer.
  return clear_head + inner + 1 + 2 + 7 + 7;
}

StandInService::StandInService(Options options)
    : options_(std::move(options)) {}

// Destroying a std::thread that is still joinable would terminate the program.
StandInService::~StandInService() {
  Stop();
}

// Returns false if the service is already running, the fixed key is not 16 bytes, the private key
// is refused or a socket call fails. A successful start replaces the key pair.
bool StandInService::Start() {
  if (thread_.joinable() || options_.fixed_key.size() != 16)
    return false;
  key_pair_ = ServerKeyPair::Create(options_.private_key_hex);
  if (!key_pair_)
    return false;
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0)
    return false;
  const int on = 1;
  // Lets the port be bound again while old connections on it are still in TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(options_.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // getsockname writes the bound address back, which turns a requested port 0 into the port the
  // system picked. The pipe is created last, so on failure there is just the listening socket to
  // close.
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address),
           sizeof(address)) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) !=
          0 ||
      pipe2(wake_fds_, O_NONBLOCK | O_CLOEXEC) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  port_ = ntohs(address.sin_port);
  // Set before the thread exists; a true value left by an earlier Stop would end Run at once.
  stopping_ = false;
  thread_ = std::thread(&StandInService::Run, this);
  return true;
}

// Must not be called from a handler or a posted task, because the service thread would then join
// itself.
void StandInService::Stop() {
  if (!thread_.joinable())
    return;
  // The flag goes up before the wake, so that the loop sees it when poll returns. The descriptors
  // are closed after the join, since Run uses them until then.
  stopping_ = true;
  Wake();
  thread_.join();
  close(listen_fd_);
  close(wake_fds_[0]);
  close(wake_fds_[1]);
  listen_fd_ = wake_fds_[0] = wake_fds_[1] = -1;
}

// A second registration for the same command replaces the first and applies from the next request
// served.
void StandInService::RegisterHandler(const std::string& command,
                                     Handler handler) {
  std::lock_guard<std::mutex> hold(lock_);
  handlers_[command] = std::move(handler);
}

void StandInService::SetRequestHook(RequestHook hook) {
  std::lock_guard<std::mutex> hold(lock_);
  hook_ = std::move(hook);
}

void StandInService::AddSession(const Session& session) {
  std::lock_guard<std::mutex> hold(lock_);
  // Keyed by d2, which is what a request carries as its ticket. Connections hold their own copy of
  // a session, so replacing an entry reaches a connection with its next type 1 request.
  sessions_[session.d2] = session;
}

void StandInService::Post(std::function<void()> task,
                          std::chrono::milliseconds delay) {
  {
    // The order number is taken under the same lock as the insertion, so tasks with equal due
    // times run in the order they were posted.
    std::lock_guard<std::mutex> hold(lock_);
    incoming_.push_back(Timer{std::chrono::steady_clock::now() + delay,
                              next_timer_order_++, std::move(task)});
  }
  // Called after the lock is released, so the service thread does not wake just to wait for it.
  Wake();
}

void StandInService::PushToAll(const std::string& command,
                               const std::string& body,
                               int32_t code) {
  // The task runs after this call has returned, so it captures copies of the arguments.
  Post([this, command, body, code] {
    // The ids are collected first because a failed send closes its connection, which would erase
    // from connections_ during the iteration.
    std::vector<uint64_t> ids;
    for (const auto& entry : connections_)
      ids.push_back(entry.first);
    for (uint64_t id : ids)
      SendPush(id, command, body, code);
  });
}

void StandInService::Push(uint64_t connection_id,
                          const std::string& command,
                          const std::string& body,
                          int32_t code) {
  Post([this, connection_id, command, body, code] {
    SendPush(connection_id, command, body, code);
  });
}

void StandInService::PushAddressList(const std::vector<AddressEntry>& entries,
                                     std::optional<uint32_t> cache_seconds) {
  PushToAll(kAddressListPushCommand, AddressListBody(entries, cache_seconds));
}

void StandInService::PushOverload(const std::string& command,
                                  int32_t seconds,
                                  int32_t error_code,
                                  const std::string& error_message) {
  PushToAll(kOverloadPushCommand,
            FreezeOrderBody(command, seconds, error_code, error_message));
}

void StandInService::CloseConnection(uint64_t connection_id) {
  Post([this, connection_id] { CloseOnServiceThread(connection_id); });
}

void StandInService::WriteRaw(uint64_t connection_id,
                              const std::string& bytes) {
  // The bytes go out as given, with no framing and no length limit applied.
  Post([this, connection_id, bytes] { Write(connection_id, bytes); });
}

bool StandInService::HasHandler(const std::string& command) const {
  std::lock_guard<std::mutex> hold(lock_);
  return handlers_.count(command) != 0;
}

std::vector<uint64_t> StandInService::ConnectionIds() const {
  // open_ids_ repeats the keys of connections_ under lock_, because connections_ itself may be
  // touched only by the service thread.
  std::lock_guard<std::mutex> hold(lock_);
  return open_ids_;
}

bool StandInService::WaitForConnections(size_t count,
                                        std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(lock_);
  // Counts connections open at the moment, not those accepted so far. Returns true at once if
  // there are enough already, and false if the timeout passes first.
  return connections_changed_.wait_for(
      hold, timeout, [&] { return open_ids_.size() >= count; });
}

void StandInService::Wake() {
  const char byte = 1;
  // The result can be ignored: the pipe is non-blocking, and if it is full, the bytes waiting in
  // it already make poll return.
  if (wake_fds_[1] >= 0)
    (void)!write(wake_fds_[1], &byte, 1);
}

void StandInService::Run() {
  while (!stopping_) {
    {
      // New tasks are moved over under the lock but run without it, so a task may itself call
      // Post; what it posts is picked up in the next pass.
      std::lock_guard<std::mutex> hold(lock_);
      for (Timer& timer : incoming_)
        timers_.push_back(std::move(timer));
      incoming_.clear();
    }
    // Runs before the poll set is built, since tasks may close connections or leave output
    // waiting.
    RunDueTimers();

    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    // The pipe and the listening socket take slots 0 and 1, so the connection ids[i] is found at
    // fds[i + 2].
    fds.push_back({wake_fds_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const auto& entry : connections_) {
      const Connection& connection = *entry.second;
      // Writability is asked for only with output waiting; an idle socket is nearly always
      // writable and would make poll return at once.
      fds.push_back(
          {connection.fd,
           static_cast<short>(POLLIN | (connection.out.empty() ? 0 : POLLOUT)),
           0});
      ids.push_back(entry.first);
    }
    // After an interrupted poll the revents are still the zeros set above, so the rest of the pass
    // does nothing.
    if (poll(fds.data(), fds.size(), PollTimeoutMs()) < 0 && errno != EINTR)
      break;
    if (fds[0].revents) {
      char drain[64];
      while (read(wake_fds_[0], drain, sizeof(drain)) > 0) {
      }
    }
    if (fds[1].revents & POLLIN)
      Accept();
    for (size_t i = 0; i < ids.size(); ++i) {
      const short events = fds[i + 2].revents;
      // Looked up again because a handler run for an earlier entry may have closed this
      // connection. Ids are counted up rather than reused, unlike descriptors, so a stale id
      // cannot match a newer connection.
      auto it = connections_.find(ids[i]);
      if (!events || it == connections_.end())
        continue;
      Connection* connection = it->second.get();
      // False means the connection has been destroyed, and the pointer must not be used again.
      if ((events & POLLOUT) && !FlushTo(connection))
        continue;
      // Hang-ups and errors go through ReadFrom as well, so that data received before them is
      // still handled.
      if (events & (POLLIN | POLLHUP | POLLERR))
        ReadFrom(connection);
    }
  }
  std::vector<uint64_t> ids;
  for (const auto& entry : connections_)
    ids.push_back(entry.first);
  for (uint64_t id : ids)
    CloseOnServiceThread(id);
  // Tasks still waiting when the service stops are discarded without being run.
  timers_.clear();
  std::lock_guard<std::mutex> hold(lock_);
  incoming_.clear();
}

int StandInService::PollTimeoutMs() const {
  // With no timers, poll waits without limit until a descriptor or Wake ends it.
  if (timers_.empty())
    return -1;
  auto due = std::min_element(
                 timers_.begin(), timers_.end(),
                 [](const Timer& a, const Timer& b) { return a.due < b.due; })
                 ->due;
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                        due - std::chrono::steady_clock::now())
                        .count();
  // The conversion drops fractions, so 1 is added to avoid waking before the due time: 2.4 ms left
  // becomes 2 and then 3. An overdue timer gives 0.
  return wait <= 0 ? 0 : static_cast<int>(wait) + 1;
}

// Takes the due timers out of timers_ before running any, then runs them by due time and, for
// equal times, by order of posting. A task posted first with 50 ms thus runs after one posted
// right behind it with 10 ms.
void StandInService::RunDueTimers() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<Timer> due;
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->due <= now) {
      due.push_back(std::move(*it));
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
  std::sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  for (Timer& timer : due)
    timer.task();
}

void StandInService::Accept() {
  // Takes every waiting connection; the listening socket is non-blocking, so accept4 fails once
  // the queue is empty and ends the loop.
  for (;;) {
    sockaddr_in peer = {};
    socklen_t length = sizeof(peer);
    const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer),
                           &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
      return;
    const int on = 1;
    // Turns off Nagle's algorithm, so that small frames are not held back for more data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    auto connection = std::make_unique<Connection>();
    connection->id = next_connection_id_++;
    connection->fd = fd;
    // Stored in host order because the frame writer does its own big-endian conversion.
    connection->peer_ip = ntohl(peer.sin_addr.s_addr);
    const uint64_t id = connection->id;
    connections_[id] = std::move(connection);
    ++accepted_;
    {
      std::lock_guard<std::mutex> hold(lock_);
      open_ids_.push_back(id);
    }
    connections_changed_.notify_all();
  }
}

// Reads until the socket has nothing left, then handles the complete frames. Returns whether the
// connection still exists. The id is copied first because a handler may destroy the connection.
bool StandInService::ReadFrom(Connection* connection) {
  const uint64_t id = connection->id;
  char buffer[65536];
  for (;;) {
    const ssize_t got = recv(connection->fd, buffer, sizeof(buffer), 0);
    if (got > 0) {
      connection->in.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    if (got < 0 && errno == EINTR)
      continue;
    // Closed by the peer, or broken; what arrived before is still served.
    HandleFrames(connection);
    // Has no effect if a handler has already closed this connection.
    CloseOnServiceThread(id);
    return false;
  }
  if (!HandleFrames(connection)) {
    CloseOnServiceThread(id);
    return false;
  }
  return connections_.count(id) != 0;
}

// False means that the stream cannot be cut any further and the caller must close it. A frame that
// was cut but cannot be read is counted as bad and skipped, and the connection stays open.
bool StandInService::HandleFrames(Connection* connection) {
  const uint64_t id = connection->id;
  for (;;) {
    auto it = connections_.find(id);
    if (it == connections_.end())
      return true;  // a handler closed it
    connection = it->second.get();
    std::string& in = connection->in;
    const size_t start = connection->in_start;
    uint32_t length = 0;
    // The cut reads the length and the tag: the first 8 bytes at most.
    const FrameCut cut = CutFrame(in.substr(start, 8), kMaxFrameLength, &length);
    if (cut == FrameCut::kBad) {
      ++bad_frames_;
      return false;
    }
    if (cut == FrameCut::kNeedMore || in.size() - start < length) {
      // Drops the handled frames in one go. With 100 bytes holding two frames of 40, in_start
      // moves to 40 and 80, and then 80 bytes are erased and the last 20 kept for the next read.
      in.erase(0, start);
      connection->in_start = 0;
      return true;
    }
    const std::string frame = in.substr(start, length);
    // Advanced before the frame is handled, as the handler may destroy the connection. The frame
    // is a copy for the same reason.
    connection->in_start = start + length;
    const bool ok = cut == FrameCut::kPing ? HandlePing(connection, frame)
                                           : HandleRequest(connection, frame);
    if (!ok)
      ++bad_frames_;
  }
}

bool StandInService::HandlePing(Connection* connection,
                                const std::string& frame) {
  PingFrame ping;
  if (!ReadPing(frame, &ping))
    return false;
  // The reply repeats the sequence number and command, leaves the second string empty and carries
  // the client's address as seen by this service.
  PingFrame reply;
  reply.seq = ping.seq;
  reply.command = ping.command;
  reply.client_ip = connection->peer_ip;
  ++pings_;
  Write(connection->id, WritePing(reply));
  return true;
}

// Decrypts by type: 0 is in clear, 1 uses the session key and 2 the fixed key. False, for another
// type or for parts that do not decrypt or parse, makes the caller count a bad frame; the client
// gets no answer.
bool StandInService::HandleRequest(Connection* connection,
                                   const std::string& frame) {
  RequestFrame parsed;
  std::string sealed;
  if (!ReadRequestOuter(frame, &parsed, &sealed))
    return false;
  std::optional<Session> session;
  std::string inner;
  switch (parsed.encryption_type) {
    case 0:
      inner = sealed;
      break;
    case 1:
      // A type 1 frame may come without a ticket; the session then stays empty, and SessionKey
      // supplies the key for that case.
      if (!parsed.ticket.empty()) {
        session = FindSession(parsed.ticket);
        if (!session)
          return false;  // a ticket this service never issued
      }
      if (!OpenBody(sealed, SessionKey(session), &inner))
        return false;
      break;
    case 2:
      if (!OpenBody(sealed, options_.fixed_key, &inner))
        return false;
      break;
    default:
      return false;
  }
  if (!ReadRequestInner(inner, &parsed))
    return false;
  // Set only after the inner part has been read successfully. Type 0 and 2 requests leave the
  // earlier session in place, so pushes go on using it.
  if (session)
    connection->session = session;

  Request request;
  request.connection_id = connection->id;
  request.seq = parsed.seq;
  request.command = parsed.command;
  request.body = parsed.body;
  request.encryption_type = parsed.encryption_type;
  request.ticket = parsed.ticket;
  request.user_number = parsed.user_number;
  request.a2 = parsed.a2;
  request.kesh_app_id = parsed.kesh_app_id;
  request.sdk_app_id = parsed.sdk_app_id;
  request.network_type = parsed.network_type;
  request.device_id = parsed.device_id;
  request.session = session;
  request.frame = frame;
  Dispatch(request);
  return true;
}

void StandInService::Dispatch(const Request& request) {
  RequestHook hook;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Copied out so that the hook runs without the lock and may call methods that take it.
    hook = hook_;
  }
  const Action action = hook ? hook(request) : Action();
  switch (action.kind) {
    case Action::kServe:
      Serve(request);
      return;
    case Action::kDrop:
      return;
    case Action::kClose:
      CloseOnServiceThread(request.connection_id);
      return;
    case Action::kDelay:
      // The task keeps its own copy of the request. The handler is looked up when the delay is
      // over, and if the connection is gone by then, Write drops the answer.
      Post([this, request] { Serve(request); }, action.delay);
      return;
    case Action::kServeUnanswered:
      // The handler runs with all its effects, but its replies are suppressed.
      Serve(request, /*answer_lost=*/true);
      if (action.close_after)
        CloseOnServiceThread(request.connection_id);
      return;
  }
}

void StandInService::Serve(const Request& request, bool answer_lost) {
  Handler handler;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = handlers_.find(request.command);
    if (it != handlers_.end())
      handler = it->second;
  }
  Responder responder(this, request);
  // Set before the handler lookup, so the error for an unknown command is suppressed as well.
  responder.answer_lost_ = answer_lost;
  if (!handler) {
    responder.ReplyError(kNoHandlerCode,
                         "no handler for command " + request.command);
    return;
  }
  handler(request, responder);
}

std::optional<Session> StandInService::FindSession(
    const std::string& d2) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = sessions_.find(d2);
  if (it == sessions_.end())
    return std::nullopt;
  // Returns a copy, which stays valid after the lock is released.
  return it->second;
}

// Builds a frame in the order the client has to undo: compress the body, write the inner part,
// seal it, then add the clear head.
void StandInService::SendResponse(uint64_t connection_id,
                                  uint32_t seq,
                                  const std::string& command,
                                  uint8_t encryption_type,
                                  const std::optional<Session>& session,
                                  int32_t code,
                                  const std::string& message,
                                  const std::string& body,
                                  const ReplyOptions& options) {
  ResponseFrame response;
  response.encryption_type = encryption_type;
  // The client checks the addressee of type 1 frames only.
  if (encryption_type == 1 || session)
    response.user_number = std::to_string(session ? session->tiny_id : 0);
  response.seq = seq;
  response.error_code = code;
  response.error_message = message;
  response.command = command;
  // Compression forces the flags word in, whatever the options say, because the value 1 in it
  // marks the body as compressed.
  response.with_flags = options.with_flags || options.compress;
  response.flags = options.compress ? 1 : 0;
  response.body = options.compress ? Compress(body) : body;
  const std::string inner = WriteResponseInner(response);
  std::string sealed;
  switch (encryption_type) {
    case 0:
      sealed = inner;
      break;
    case 1:
      sealed = SealBody(inner, SessionKey(session));
      break;
    // Any type other than 0 and 1 is sealed with the fixed key, while the frame carries the type
    // as given.
    default:
      sealed = SealBody(inner, options_.fixed_key);
      break;
  }
  const std::string frame = WriteResponse(response, sealed);
  // A frame over the limit is counted and dropped; the connection stays open, and the caller is
  // not told.
  if (frame.size() > kMaxFrameLength) {
    ++oversized_frames_;
    return;
  }
  Write(connection_id, frame);
}

void StandInService::SendPush(uint64_t connection_id,
                              const std::string& command,
                              const std::string& body,
                              int32_t code) {
  auto it = connections_.find(connection_id);
  if (it == connections_.end())
    return;
  const std::optional<Session> session = it->second->session;
  // Pushes are sealed as type 1 once the connection has a session and go out in clear as type 0
  // before that. Their sequence numbers come from one counter for all connections.
  SendResponse(connection_id, next_push_seq_++, command, session ? 1 : 0,
               session, code, std::string(), body, ReplyOptions());
}

void StandInService::Write(uint64_t connection_id, const std::string& bytes) {
  auto it = connections_.find(connection_id);
  if (it == connections_.end())
    return;
  // Appended behind output that is still waiting, which keeps frames whole and in order when the
  // socket is slow.
  it->second->out += bytes;
  FlushTo(it->second.get());
}

bool StandInService::FlushTo(Connection* connection) {
  while (!connection->out.empty()) {
    // MSG_NOSIGNAL makes a send to a closed connection return an error instead of raising SIGPIPE.
    // If 60 of 100 bytes are accepted, those are erased and the other 40 are tried again.
    const ssize_t sent =
        send(connection->fd, connection->out.data(), connection->out.size(),
             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      connection->out.erase(0, static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR)
      continue;
    // The socket is full; the rest stays in out until Run sees POLLOUT.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return true;
    CloseOnServiceThread(connection->id);
    return false;
  }
  return true;
}

// Closing an unknown or already closed id does nothing, so callers need not check first. Output
// that has not been sent is lost with the connection.
void StandInService::CloseOnServiceThread(uint64_t connection_id) {
  auto it = connections_.find(connection_id);
  if (it == connections_.end())
    return;
  close(it->second->fd);
  connections_.erase(it);
  {
    std::lock_guard<std::mutex> hold(lock_);
    open_ids_.erase(
        std::remove(open_ids_.begin(), open_ids_.end(), connection_id),
        open_ids_.end());
  }
  connections_changed_.notify_all();
}

}  // namespace jov_stand_in
