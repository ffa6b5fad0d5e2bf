#ifndef CORE_MODULE_UTILITY_SERVICE_CODES_H_
#define CORE_MODULE_UTILITY_SERVICE_CODES_H_

namespace im {

// Codes the service answers about a group that several modules act on.
// The user is not a member of the group asked about.
inline constexpr int kServerNotGroupMember = 10007;
// The group asked about does not exist (any more).
inline constexpr int kServerGroupNotFound = 10010;

}  // namespace im

#endif  // CORE_MODULE_UTILITY_SERVICE_CODES_H_
