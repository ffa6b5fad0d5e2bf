#ifndef TESTS_SERVICE_ID_SERVICE_H_
#define TESTS_SERVICE_ID_SERVICE_H_

#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/service/login_service.h"
#include "tests/service/scripted_handlers.h"
#include "tests/service/stand_in_service.h"

namespace jov_stand_in {

inline constexpr char kTinyIdToUserIdCommand[] = "openim.pbtinyidtouserid";
inline constexpr char kUserIdToTinyIdCommand[] = "openim.pbuseridtotinyid";

// The id conversion side of the stand-in service, over LoginService's user
// directory. Made over a StandInService, it registers the handlers of two
// commands, both under a ticket LoginService issued:
//
// "openim.pbtinyidtouserid": answers the user id of every tiny id asked for
//   that the directory handed out;
// "openim.pbuseridtotinyid": answers the tiny id of every user id asked for
//   that the directory knows (it hands out none here).
// Ids the directory does not know are left out of the answer. Each request
// is recorded with what it asked for; tests script failures and extra pairs
// the client did not ask for.
class IdService {
 public:
  // One request as received.
  struct Lookup {
    std::string command;
    // The ticket's user.
    std::string user_id;
    // Field 1.1 of the body.
    uint32_t sdk_app_id = 0;
    // In wire order.
    std::vector<uint64_t> tiny_ids;
    std::vector<std::string> user_ids;
  };

  IdService(StandInService* service, LoginService* login);
  ~IdService();
  IdService(const IdService&) = delete;
  IdService& operator=(const IdService&) = delete;

  // ---- Scripting ----
  // The next |count| requests of |command| get |answer| instead.
  void Script(const std::string& command,
              const ScriptedAnswer& answer,
              int count = 1);
  // Every request of |command| before |until| gets |answer|.
  void ScriptUntil(const std::string& command,
                   const ScriptedAnswer& answer,
                   std::chrono::steady_clock::time_point until);
  // Pairs (user id, tiny id) appended to every answer, as they are.
  void SetExtraPairs(std::vector<std::pair<std::string, uint64_t>> pairs);

  // ---- Observation ----
  std::vector<Lookup> lookups() const;
  // How many requests of |command| got a scripted answer so far.
  size_t ScriptedAnswerCount(const std::string& command) const;
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout);

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_ID_SERVICE_H_
