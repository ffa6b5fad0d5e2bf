/*
 * Answers object-storage requests from a map in memory, and lets a test script failures, hold
 * requests and look at what arrived. The HTTP server hands each request to Answer, which sorts it
 * by method, headers and query, records it, takes a pending hold or failure, and only then checks
 * the signature and touches the objects. One mutex, lock_, guards the maps, counters, records and
 * callback that the serving threads share with the test.
 */
#include "tests/service/object_storage_server.h"

#include <strings.h>

#include <utility>

#include "tests/service/server_key_pair.h"

namespace jov_stand_in {

namespace {

constexpr char kImageInfoQuery[] = "imageInfo";
constexpr char kSignKey[] = "sign=";
constexpr char kCopySourceBucket[] = "bucket";

// Compares whole items between '&' signs, so "sign=ab" is not found in "sign=abc", nor "imageInfo"
// in "imageInfo=1". For "a&b" the items start at 0 and 2; the last one ends at the size, 3, which
// moves start to 4 and ends the loop.
bool HasQueryItem(const std::string& query, const std::string& item) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos)
      end = query.size();
    if (query.compare(start, end - start, item) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

jov_test::HttpTestResponse Json(int status, const std::string& body) {
  jov_test::HttpTestResponse response =
      jov_test::HttpTestResponse::Text(status, body);
  // Replaces the header list that came from Text instead of adding to it.
  response.headers = {{"Content-Type", "application/json"}};
  return response;
}

// Width and height of a PNG picture from its header chunk.
bool ReadPngSize(const std::string& bytes, uint32_t* width, uint32_t* height) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of chunk type, then
  // width at 16 and height at 20. The size test comes first, since the reads below do not check
  // their index. On failure the outputs stay untouched.
  if (bytes.size() < 24 || bytes.compare(0, 8, kSignature, 8) != 0 ||
      bytes.compare(12, 4, "IHDR") != 0) {
    return false;
  }
  auto word = [&bytes](size_t at) {
    // Big-endian: the bytes 00 00 02 80 give 2 * 256 + 128 = 640. The inner cast to uint8_t keeps
    // a byte such as 0x80 from being sign-extended where char is signed.
    return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
  };
  *width = word(16);
  *height = word(20);
  return true;
}

}  // namespace

ObjectStorageServer::ObjectStorageServer()
    : signature_(ToHex(RandomBytes(16))) {
  server_.SetHandler([this](const jov_test::HttpTestRequest& request) {
    return Answer(request);
  });
}

ObjectStorageServer::~ObjectStorageServer() {
  // The handler captures this, and server_ is declared first and so destroyed last; without this
  // call it could still run while the maps and the mutex are being destroyed.
  Stop();
}

bool ObjectStorageServer::Start() {
  return server_.Start();
}

void ObjectStorageServer::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Nothing sets this back to false, so a request that meets a hold after Stop goes straight
    // through.
    stopping_ = true;
  }
  released_.notify_all();
  // Called without lock_: a held request has to take the lock again to wake and finish, and the
  // server waits for its threads here.
  server_.Stop();
}

std::string ObjectStorageServer::ObjectUrl(const std::string& name) const {
  return server_.Url(kObjectPrefix + name);
}

std::string ObjectStorageServer::SignedUrl(const std::string& name) const {
  return ObjectUrl(name) + "?" + kSignKey + signature_;
}

std::string ObjectStorageServer::CopySource(const std::string& name) const {
  // For the name "a.png" this gives "bucket/objects/a.png", the form that the copy branch of
  // Answer takes apart again.
  return std::string(kCopySourceBucket) + kObjectPrefix + name;
}

void ObjectStorageServer::PutObject(const std::string& name,
                                    std::string bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  // Puts a new string in place instead of changing the old one, so a response that still shares
  // the old bytes sends them unchanged.
  objects_[name] = std::make_shared<const std::string>(std::move(bytes));
}

void ObjectStorageServer::RemoveObject(const std::string& name) {
  std::lock_guard<std::mutex> hold(lock_);
  // An answer set with SetImageInfo for this name stays and is still served; Clear drops both.
  objects_.erase(name);
}

void ObjectStorageServer::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  objects_.clear();
  image_info_.clear();
}

std::optional<std::string> ObjectStorageServer::Object(
    const std::string& name) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = objects_.find(name);
  if (it == objects_.end())
    return std::nullopt;
  return *it->second;
}

std::vector<std::string> ObjectStorageServer::ObjectNames() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> names;
  // Names come out in the map's sorted order, not in the order they were stored.
  for (const auto& entry : objects_)
    names.push_back(entry.first);
  return names;
}

void ObjectStorageServer::SetImageInfo(const std::string& name,
                                       const std::string& format,
                                       const std::string& width,
                                       const std::string& height) {
  SetImageInfoBody(name, "{\"code\":0,\"format\":\"" + format +
                             "\",\"width\":\"" + width + "\",\"height\":\"" +
                             height + "\"}");
}

void ObjectStorageServer::SetImageInfoBody(const std::string& name,
                                           std::string body) {
  std::lock_guard<std::mutex> hold(lock_);
  image_info_[name] = std::move(body);
}

void ObjectStorageServer::FailNext(Step step,
                                   jov_test::HttpTestResponse response,
                                   int count) {
  std::lock_guard<std::mutex> hold(lock_);
  // Appends, so several calls queue up and are used in call order. A count of zero or less adds
  // nothing.
  for (int i = 0; i < count; ++i)
    failures_[step].push_back(response);
}

void ObjectStorageServer::ClearFailures() {
  std::lock_guard<std::mutex> hold(lock_);
  failures_.clear();
}

void ObjectStorageServer::HoldNext(Step step) {
  std::lock_guard<std::mutex> hold(lock_);
  ++holds_[step];
}

void ObjectStorageServer::Release() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Counts up even when nothing is held; the next request to enter a hold then passes at once,
    // because its ticket is already covered.
    ++releases_;
  }
  released_.notify_all();
}

int ObjectStorageServer::held() const {
  std::lock_guard<std::mutex> hold(lock_);
  // More releases than holds would make the difference negative, so it is cut off at 0.
  return held_ - releases_ > 0 ? held_ - releases_ : 0;
}

std::vector<ObjectStorageServer::Record> ObjectStorageServer::Records() const {
  std::lock_guard<std::mutex> hold(lock_);
  return records_;
}

size_t ObjectStorageServer::Count(Step step) const {
  std::lock_guard<std::mutex> hold(lock_);
  size_t count = 0;
  for (const Record& record : records_)
    count += record.step == step;
  return count;
}

void ObjectStorageServer::ClearRecords() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    records_.clear();
  }
  server_.ClearRequests();
}

void ObjectStorageServer::SetOnRequest(std::function<void()> on_request) {
  std::lock_guard<std::mutex> hold(lock_);
  on_request_ = std::move(on_request);
}

// static
const char* ObjectStorageServer::StepName(Step step) {
  switch (step) {
    case Step::kHead:
      return "head";
    case Step::kCopy:
      return "copy";
    case Step::kPut:
      return "put";
    case Step::kGet:
      return "get";
    case Step::kImageInfo:
      return "image info";
    case Step::kOther:
      break;
  }
  return "other";
}

// static
std::string ObjectStorageServer::NameOf(
    const jov_test::HttpTestRequest& request) {
  const std::string prefix = kObjectPrefix;
  // A path outside the prefix and the bare prefix both give an empty name, which StepOf turns into
  // kOther. "/objects/a/b.png" gives "a/b.png".
  if (request.path.compare(0, prefix.size(), prefix) != 0)
    return std::string();
  return request.path.substr(prefix.size());
}

ObjectStorageServer::Step ObjectStorageServer::StepOf(
    const jov_test::HttpTestRequest& request) const {
  if (NameOf(request).empty())
    return Step::kOther;
  if (request.method == "HEAD")
    return Step::kHead;
  if (request.method == "PUT") {
    // The copy source header alone makes a PUT a copy; a missing directive is refused later, in
    // Answer, so the request is still recorded as kCopy.
    return request.HasHeader(kCopySourceHeader) ? Step::kCopy : Step::kPut;
  }
  if (request.method == "GET") {
    return HasQueryItem(request.query, kImageInfoQuery) ? Step::kImageInfo
                                                        : Step::kGet;
  }
  return Step::kOther;
}

void ObjectStorageServer::Notify() {
  std::function<void()> on_request;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Copied under the lock and run outside it, so that the callback may call held() or Records(),
    // which take the same non-recursive mutex.
    on_request = on_request_;
  }
  if (on_request)
    on_request();
}

jov_test::HttpTestResponse ObjectStorageServer::Answer(
    const jov_test::HttpTestRequest& request) {
  const Step step = StepOf(request);
  const std::string name = NameOf(request);
  std::optional<jov_test::HttpTestResponse> failure;
  bool hold_here = false;
  {
    // The record, the hold and the failure are settled in one locked section, so two requests
    // arriving together cannot use up the same hold or failure.
    std::lock_guard<std::mutex> hold(lock_);
    Record record;
    record.step = step;
    // Every field but the body, which may be large.
    record.request.method = request.method;
    record.request.target = request.target;
    record.request.path = request.path;
    record.request.query = request.query;
    record.request.headers = request.headers;
    record.request.connection = request.connection;
    record.body_size = request.body.size();
    records_.push_back(std::move(record));
    auto held = holds_.find(step);
    if (held != holds_.end() && held->second > 0) {
      --held->second;
      hold_here = true;
    }
    auto failed = failures_.find(step);
    if (failed != failures_.end() && !failed->second.empty()) {
      // The failure is picked on arrival, even for a request that is also held: a FailNext or
      // ClearFailures during the hold does not change its answer.
      failure = failed->second.front();
      failed->second.erase(failed->second.begin());
    }
  }
  Notify();
  if (hold_here) {
    std::unique_lock<std::mutex> hold(lock_);
    // Tickets let requests go in the order they entered the hold. With tickets 1 and 2 waiting,
    // one Release makes releases_ 1: ticket 1 goes on and ticket 2 waits for the second.
    const int ticket = ++held_;
    // Notify takes lock_ itself, so the lock is given up around it. held_ is already raised, so
    // the callback sees this request in held().
    hold.unlock();
    Notify();
    hold.lock();
    // The condition is tested before sleeping, so a Release that came during Notify is not missed.
    released_.wait(hold, [&] { return stopping_ || releases_ >= ticket; });
  }
  if (failure)
    return *failure;

  const bool signed_request =
      HasQueryItem(request.query, kSignKey + signature_);
  switch (step) {
    case Step::kHead: {
      if (!signed_request)
        return jov_test::HttpTestResponse::Text(403, "");
      std::lock_guard<std::mutex> hold(lock_);
      jov_test::HttpTestResponse response;
      auto it = objects_.find(name);
      response.status = it == objects_.end() ? 404 : 200;
      // A HEAD answer states the length of what a GET would send, and sends
      // nothing.
      response.headers = {
          {"Content-Length",
           std::to_string(it == objects_.end() ? 0 : it->second->size())}};
      return response;
    }
    case Step::kCopy: {
      if (!signed_request)
        return jov_test::HttpTestResponse::Text(403, "not signed");
      if (strcasecmp(request.Header(kDirectiveHeader).c_str(), "Replaced") !=
          0) {
        return jov_test::HttpTestResponse::Text(400, "no metadata directive");
      }
      const std::string source = request.Header(kCopySourceHeader);
      const std::string prefix = std::string(kCopySourceBucket) + kObjectPrefix;
      std::lock_guard<std::mutex> hold(lock_);
      // A source without the "bucket/objects/" prefix is treated like a missing object and gets
      // 404.
      auto it = source.compare(0, prefix.size(), prefix) == 0
                    ? objects_.find(source.substr(prefix.size()))
                    : objects_.end();
      if (it == objects_.end())
        return jov_test::HttpTestResponse::Text(404, "no such source");
      // Both names now share one string. That is sound because stored strings are const and a
      // later PUT replaces only the pointer under its own name.
      objects_[name] = it->second;
      return jov_test::HttpTestResponse::Text(200, "");
    }
    case Step::kPut: {
      if (!signed_request)
        return jov_test::HttpTestResponse::Text(403, "not signed");
      std::lock_guard<std::mutex> hold(lock_);
      objects_[name] = std::make_shared<const std::string>(request.body);
      return jov_test::HttpTestResponse::Text(200, "");
    }
    case Step::kGet: {
      std::lock_guard<std::mutex> hold(lock_);
      auto it = objects_.find(name);
      if (it == objects_.end())
        return jov_test::HttpTestResponse::Text(404, "no such object");
      jov_test::HttpTestResponse response;
      // The response holds its own reference, so the bytes outlive a RemoveObject that comes
      // before they are sent.
      response.shared_body = it->second;
      return response;
    }
    case Step::kImageInfo:
      return ImageInfo(name);
    case Step::kOther:
      break;
  }
  return jov_test::HttpTestResponse::Text(404, "not found");
}

jov_test::HttpTestResponse ObjectStorageServer::ImageInfo(
    const std::string& name) {
  std::lock_guard<std::mutex> hold(lock_);
  const std::string request_id = "req-" + std::to_string(next_request_id_++);
  jov_test::HttpTestResponse response;
  auto info = image_info_.find(name);
  auto object = objects_.find(name);
  uint32_t width = 0;
  uint32_t height = 0;
  // An answer set by the test wins, even for a name with no object. After that a missing object is
  // 404, while a stored object that is no PNG is 200 with code -1 in the body.
  if (info != image_info_.end()) {
    response = Json(200, info->second);
  } else if (object == objects_.end()) {
    response = Json(404, "{\"code\":-1,\"error\":\"no such object\"}");
  } else if (ReadPngSize(*object->second, &width, &height)) {
    response = Json(200, "{\"code\":0,\"format\":\"png\",\"width\":\"" +
                             std::to_string(width) + "\",\"height\":\"" +
                             std::to_string(height) + "\"}");
  } else {
    response = Json(200, "{\"code\":-1,\"error\":\"not a picture\"}");
  }
  response.headers.emplace_back("X-ReqId", request_id);
  return response;
}

}  // namespace jov_stand_in
