#ifndef CORE_COMMON_TICKET_H_
#define CORE_COMMON_TICKET_H_

#include <stdint.h>

#include <string>

#include "base/memory/ref_counted.h"

namespace im {
namespace common {

// The login ticket, always held by a shared reference. Login, the engine and
// the configuration each keep their own copy.
class Ticket : public imbase::RefCountedThreadSafe<Ticket> {
 public:
  // Every text empty, the ids 0.
  Ticket();
  // Copies every field; the copy has a count of its own.
  Ticket(const Ticket& other);
  Ticket& operator=(const Ticket&) = delete;

  // Empties everything but the application id.
  void Clean();

  // The application id the ticket belongs to.
  uint32_t sdk_app_id = 0;
  // The signature the host passed to login; never saved to the configuration
  // file.
  std::string user_sig;
  std::string user_id;
  // The service's numeric id of the user.
  uint64_t tiny_id = 0;
  std::string a2;
  std::string d2;
  std::string d2_key;

 protected:
  friend class imbase::RefCountedThreadSafe<Ticket>;
  virtual ~Ticket();
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_TICKET_H_
