#ifndef CORE_MODULE_UTILITY_NAMES_WAIT_H_
#define CORE_MODULE_UTILITY_NAMES_WAIT_H_

#include <algorithm>

#include "base/time/time.h"

namespace im {

// When a retry that waits for users to be named may come forward: what the
// conversation list synchronisation, the one-to-one synchronisation, the
// group catch-up and the held revokes decide the same way. Whether users
// could not be named because the id service could not be asked is
// NamesOnlyUnknownUsers (module_util.h).

// The wait of a retry after a run that failed. The id service answering
// again (kNotifyIDServiceAnswersAgain) cuts it short only when the run
// could not name users because the service could not be asked: an answer
// that it does not know them stands, and asking again at once changes
// nothing. When the service has answered already between the failed ask
// and the start of the wait, nothing would tell it again: the wait is cut
// short at its start instead.
//
// A wait is cut short once at most, and the run so brought forward is none
// of the back-off's: when it fails too, the wait goes on to its end
// (Resume), and the back-off goes on from there as if nothing had come
// forward. So a service that answers some asks and not others, telling its
// return again and again, costs at most one run more per wait, and a run
// during which it answered is followed at once by one more at most.
//
// A plain value with no thread of its own: its owner's sequence checker
// guards it, and its owner keeps the timer.
class NamesWait {
 public:
  // A wait of |delay| starts at |now| after a run that failed;
  // |names_unavailable|: the run left users unnamed because the id service
  // could not be asked; |service_unavailable|: the service has not answered
  // since (IDConvertor::IsServiceUnavailable). Gives how long the retry
  // waits: |delay|, or nothing when the service answered meanwhile (the
  // retry is then the run brought forward).
  imbase::TimeDelta Start(imbase::TimeTicks now,
                          imbase::TimeDelta delay,
                          bool names_unavailable,
                          bool service_unavailable) {
    end_ = now + delay;
    cut_short_ = false;
    brought_forward_ = names_unavailable && !service_unavailable;
    may_bring_forward_ = names_unavailable && service_unavailable;
    return brought_forward_ ? imbase::TimeDelta() : delay;
  }

  // More waits for the wait under way (revokes held meanwhile, say), with
  // the same meaning of the flags as Start: arms the wait, or gives true
  // when its retry is to run at once, brought forward. Nothing when the
  // wait was cut short already.
  bool Join(bool names_unavailable, bool service_unavailable) {
    if (!names_unavailable || brought_forward_ || cut_short_)
      return false;
    if (service_unavailable) {
      may_bring_forward_ = true;
      return false;
    }
    may_bring_forward_ = false;
    brought_forward_ = true;
    return true;
  }

  // The id service answers again: whether the waiting retry runs now,
  // brought forward. Once in a wait.
  bool BringForward() {
    if (!may_bring_forward_)
      return false;
    may_bring_forward_ = false;
    brought_forward_ = true;
    return true;
  }

  // Whether the run under way (or about to start) was brought forward:
  // when it fails, the wait it cut short goes on (Resume).
  bool brought_forward() const { return brought_forward_; }

  // The rest of the wait that the run brought forward cut short; nothing
  // cuts it short again.
  imbase::TimeDelta Resume(imbase::TimeTicks now) {
    brought_forward_ = false;
    may_bring_forward_ = false;
    cut_short_ = true;
    return std::max(end_ - now, imbase::TimeDelta());
  }

  // The retry runs: at the end of its wait, which is over; brought forward,
  // the wait goes on behind it.
  void OnRetry() {
    if (!brought_forward_)
      Stop();
  }

  // No wait: the retry ran at its time, a run took its place, or nothing
  // is owed any more.
  void Stop() {
    brought_forward_ = false;
    may_bring_forward_ = false;
    cut_short_ = false;
  }

  // Whether the service answering again brings the retry forward.
  bool BringsForward() const { return may_bring_forward_; }

 private:
  // When the wait under way ends.
  imbase::TimeTicks end_;
  // The service's return may cut the wait short.
  bool may_bring_forward_ = false;
  // The run under way, or due at once, cut the wait short.
  bool brought_forward_ = false;
  // The wait goes on after a run that cut it short.
  bool cut_short_ = false;
};

}  // namespace im

#endif  // CORE_MODULE_UTILITY_NAMES_WAIT_H_
