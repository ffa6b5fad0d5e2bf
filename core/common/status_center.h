#ifndef CORE_COMMON_STATUS_CENTER_H_
#define CORE_COMMON_STATUS_CENTER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>

#include "base/sequence_checker.h"
namespace im {
namespace common {

// Status slots. An integer slot and a text slot of the same number are
// independent.
enum StatusKey : int {
  // Text: display name of the address source being connected, "+" and the
  // pushed-address source when pushed addresses go first.
  kStatusSsoIPSource = 1001,
  // Integer: connect reason of the current connection attempt.
  kStatusConnectReason = 1002,
  // Text: IP of the connected server.
  kStatusSsoIP = 1003,
  // Integer: port of the connected server.
  kStatusSsoPort = 1004,
  // Text: client address as seen by the server.
  kStatusClientIP = 1005,
  // Integer: client port as seen by the server.
  kStatusClientPort = 1006,
  // Integer: heartbeat interval in seconds sent by the server.
  kStatusHeartbeatInterval = 2001,
  // Text: "error_code:<code>|error_message:<message>" of the last login.
  kStatusLoginError = 2002,
  // Integer: the login status.
  kStatusLoginStatus = 2003,
  // Integer: 1 from the moment the engine stops the logged-in user's work (a
  // logout, kick-out, switch, failed login or Uninit) until it starts a
  // user's work again after a login; 0 otherwise. What that stop cuts short
  // is no fault, although the login status may still read logged in.
  kStatusUserWorkStopped = 2004,
};

// A process-wide board of numbered slots through which components publish a
// current fact for others to read. A slot never written reads as 0 or the
// empty text. Values live as long as the process.
//
// The center has no lock: every reader and writer runs on the logic thread;
// only GetInstance is safe from any thread.
class StatusCenter {
 public:
  // Made on first use, never destroyed.
  static std::shared_ptr<StatusCenter> GetInstance();

  StatusCenter();
  StatusCenter(const StatusCenter&) = delete;
  StatusCenter& operator=(const StatusCenter&) = delete;
  virtual ~StatusCenter();

  int64_t GetIntValue(int slot) const;
  void SetIntValue(int slot, int64_t value);
  std::string GetStrValue(int slot) const;
  void SetStrValue(int slot, const std::string& value);

  // Empties every slot, as in a fresh process; for tests that share one.
  void ResetForTesting() { Clear(); }

 private:
  // Empties both maps.
  void Clear();

  std::map<int, int64_t> int_values_;
  std::map<int, std::string> str_values_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_STATUS_CENTER_H_
