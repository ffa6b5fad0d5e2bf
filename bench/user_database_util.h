#ifndef BENCH_USER_DATABASE_UTIL_H_
#define BENCH_USER_DATABASE_UTIL_H_

// What the storage benchmarks share: a logic thread (an IO pump, as the
// library's own) on which the settings object is set up for one logged-in
// user and that user's database is opened, and their closing.

#include <stdint.h>

#include <string>

#include "bench/loopback_util.h"
#include "bench/raw_sqlite_util.h"

#include "base/bind.h"
#include "base/memory/scoped_refptr.h"
#include "base/message_loop/message_pump_type.h"
#include "base/threading/thread.h"
#include "core/common/database/database.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"

namespace jov_bench {

// Starts a logic thread and, on it, sets the settings object up in |dir|
// for |user_id| (tiny id |tiny_id|) of |app_id| and opens the user's
// database; stops the process on a failure. The thread is never destroyed.
inline imbase::Thread* StartLogicWithUserDatabase(const std::string& dir,
                                                  uint32_t app_id,
                                                  const std::string& user_id,
                                                  uint64_t tiny_id) {
  auto* logic = new imbase::Thread("logic_thread");
  Check(logic->StartWithOptions(
            imbase::Thread::Options(imbase::MessagePumpType::IO, 0)),
        "logic thread");
  Countdown init(1);
  RunOn(logic, [&] {
    im::common::SystemConfig* config = im::common::SystemConfig::GetInstance();
    config->SetKeyStoreDirForTesting(dir + "/keys");
    config->Init(app_id, dir, false);
    auto ticket = imbase::MakeRefCounted<im::common::Ticket>();
    ticket->sdk_app_id = app_id;
    ticket->user_id = user_id;
    ticket->tiny_id = tiny_id;
    config->SetLoginUserTicket(ticket);
    im::common::DataBase::GetInstance()->Init(
        dir, app_id, user_id,
        imbase::BindOnce([](Countdown* c, const int& code,
                            const std::string&) { c->Done(code); },
                         imbase::Unretained(&init)));
  });
  init.Wait();
  return logic;
}

// On |logic|: runs |before_close|, then closes the user's database and the
// settings object.
template <typename Task>
void CloseUserDatabase(imbase::Thread* logic, Task before_close) {
  Countdown uninit(1);
  RunOn(logic, [&] {
    before_close();
    im::common::DataBase::GetInstance()->Uninit(
        imbase::BindOnce([](Countdown* c, const int& code,
                            const std::string&) { c->Done(code); },
                         imbase::Unretained(&uninit)));
  });
  uninit.Wait();
  RunOn(logic, [] { im::common::SystemConfig::GetInstance()->Uninit(); });
}

}  // namespace jov_bench

#endif  // BENCH_USER_DATABASE_UTIL_H_
