#ifndef CORE_MODULE_IDCONVERTOR_ID_DIRECTION_H_
#define CORE_MODULE_IDCONVERTOR_ID_DIRECTION_H_

#include <stdint.h>

#include <string>

namespace im {
namespace id_direction {

// The two directions of a conversion: what a pair (tiny id, user id) gives
// as the key of a result map and as its value.
struct ToUserID {
  static uint64_t KeyOf(uint64_t tiny_id, const std::string&) {
    return tiny_id;
  }
  static std::string MappedOf(uint64_t, const std::string& user_id) {
    return user_id;
  }
};

struct ToTinyID {
  static std::string KeyOf(uint64_t, const std::string& user_id) {
    return user_id;
  }
  static uint64_t MappedOf(uint64_t tiny_id, const std::string&) {
    return tiny_id;
  }
};

}  // namespace id_direction
}  // namespace im

#endif  // CORE_MODULE_IDCONVERTOR_ID_DIRECTION_H_
