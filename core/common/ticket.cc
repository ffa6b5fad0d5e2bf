/*
 * Builds, copies and empties the login ticket; the copy constructor and Clean name the fields one
 * by one, so a new field has to be added to both by hand.
 */
#include "core/common/ticket.h"

namespace im {
namespace common {

Ticket::Ticket() = default;

Ticket::Ticket(const Ticket& other)
    : imbase::RefCountedThreadSafe<Ticket>(),
      sdk_app_id(other.sdk_app_id),
      user_sig(other.user_sig),
      user_id(other.user_id),
      tiny_id(other.tiny_id),
      a2(other.a2),
      d2(other.d2),
      d2_key(other.d2_key) {}

Ticket::~Ticket() = default;

void Ticket::Clean() {
  user_sig.clear();
  user_id.clear();
  tiny_id = 0;
  a2.clear();
  d2.clear();
  d2_key.clear();
}

}  // namespace common
}  // namespace im
