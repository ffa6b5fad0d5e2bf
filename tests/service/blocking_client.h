#ifndef TESTS_SERVICE_BLOCKING_CLIENT_H_
#define TESTS_SERVICE_BLOCKING_CLIENT_H_

#include <stdint.h>

#include <string>

namespace jov_stand_in {

// Sends all of |bytes| on the blocking socket |fd|, retrying after
// interruptions; false when the connection fails first.
bool SendAll(int fd, const std::string& bytes);

// A plain blocking TCP client to 127.0.0.1 for tests that talk to the
// stand-in service frame by frame. Reads give up after 10 seconds, so a
// broken exchange fails a test instead of hanging it.
class BlockingClient {
 public:
  BlockingClient();
  ~BlockingClient();
  BlockingClient(const BlockingClient&) = delete;
  BlockingClient& operator=(const BlockingClient&) = delete;

  bool Connect(uint16_t port);
  bool Send(const std::string& bytes);
  // One frame: its 4-byte big-endian length, then the rest. False on a
  // closed connection, an error or the time-out.
  bool ReadFrame(std::string* frame);
  // True when the service closes the connection (before the time-out);
  // bytes that arrive first are discarded.
  bool WaitForClose();
  void Close();

 private:
  bool ReadExactly(char* out, size_t count);

  int fd_ = -1;
};

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_BLOCKING_CLIENT_H_
