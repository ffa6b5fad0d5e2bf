/*
 * Gives the list member-wise copying, so a copy has its own vectors, and a destructor that frees
 * them.
 */
#include "core/common/access_point_list.h"

namespace im {
namespace common {

AccessPointList::AccessPointList() = default;
AccessPointList::AccessPointList(const AccessPointList& other) = default;
AccessPointList& AccessPointList::operator=(const AccessPointList& other) =
    default;
AccessPointList::~AccessPointList() = default;

}  // namespace common
}  // namespace im
