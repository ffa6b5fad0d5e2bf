#ifndef CORE_MODULE_MESSAGE_UNNAMED_USERS_H_
#define CORE_MODULE_MESSAGE_UNNAMED_USERS_H_

#include <stdint.h>

namespace im {
namespace message {

// When a retry that waits for users to be named may come forward: what the
// one-to-one synchronisation and the group catch-up decide the same way.
// Whether users could not be named because the id service could not be
// asked is NamesOnlyUnknownUsers (module_util.h).

// A retry waiting after users could not be named. Users named later bring
// it forward only when the id service could not be asked about them (an
// answer that it does not know them stands: asking again at once changes
// nothing) and has answered since the wait began (a user named from what is
// known already says nothing of the service). A plain value with no
// thread of its own: its owner's sequence checker guards it.
class NamesWait {
 public:
  // The retry waits; |names_unavailable|: users could not be named because
  // the id service could not be asked; |answers|: the count of the id
  // service's answers now.
  void Start(bool names_unavailable, uint64_t answers) {
    names_unavailable_ = names_unavailable;
    answers_ = answers;
  }
  // Users being named no longer bring the retry forward.
  void Stop() { names_unavailable_ = false; }
  // Whether users named now, the id service having answered |answers|
  // requests, bring the retry forward.
  bool BringsForward(uint64_t answers) const {
    return names_unavailable_ && answers != answers_;
  }

 private:
  bool names_unavailable_ = false;
  uint64_t answers_ = 0;
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_UNNAMED_USERS_H_
