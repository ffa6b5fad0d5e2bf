/*
 * Defines the upload record's defaulted special members, which copy and destroy it member by
 * member.
 */
#include "core/include/vardo_file_info.h"

namespace im {

VardoFileInfo::VardoFileInfo() = default;
VardoFileInfo::VardoFileInfo(const VardoFileInfo& other) = default;
VardoFileInfo& VardoFileInfo::operator=(const VardoFileInfo& other) = default;
VardoFileInfo::~VardoFileInfo() = default;

}  // namespace im
