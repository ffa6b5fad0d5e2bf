#ifndef CORE_MODULE_UTILITY_NAMES_WAIT_H_
#define CORE_MODULE_UTILITY_NAMES_WAIT_H_

namespace im {

// When a retry that waits for users to be named may come forward: what the
// conversation list synchronisation, the one-to-one synchronisation, the
// group catch-up and the held revokes decide the same way. Whether users
// could not be named because the id service could not be asked is
// NamesOnlyUnknownUsers (module_util.h).

// A retry waiting after users could not be named. The id service answering
// again (kNotifyIDServiceAnswersAgain) brings it forward only when the
// service could not be asked about them: an answer that it does not know
// them stands, and asking again at once changes nothing. When the service
// has answered already between the failed ask and the start of the wait,
// the wait ends at once instead, as nothing would tell it again. A plain
// value with no thread of its own: its owner's sequence checker guards it.
class NamesWait {
 public:
  // The retry waits; |names_unavailable|: users could not be named because
  // the id service could not be asked; |service_unavailable|: the service
  // has not answered since (IDConvertor::IsServiceUnavailable). Answers
  // whether the retry should run at once.
  bool Start(bool names_unavailable, bool service_unavailable) {
    names_unavailable_ = names_unavailable && service_unavailable;
    return names_unavailable && !service_unavailable;
  }
  // The service answering again no longer brings the retry forward.
  void Stop() { names_unavailable_ = false; }
  // Whether the service answering again brings the retry forward.
  bool BringsForward() const { return names_unavailable_; }

 private:
  bool names_unavailable_ = false;
};

}  // namespace im

#endif  // CORE_MODULE_UTILITY_NAMES_WAIT_H_
