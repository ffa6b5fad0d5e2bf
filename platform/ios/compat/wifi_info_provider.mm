#import "platform/ios/compat/wifi_info_provider.h"

#import <Foundation/Foundation.h>

#include <dirent.h>
#include <linux/wireless.h>  // With <linux/if.h>, which <net/if.h> clashes with.
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/no_destructor.h"
#include "platform/ios/compat/override.h"
#include "platform/ios/compat/retained.h"

namespace jov {
namespace compat {

namespace {

Override<Retained<NSArray*>>& TestList() {
  static imbase::NoDestructor<Override<Retained<NSArray*>>> list;
  return *list;
}

std::vector<std::string> WirelessInterfaces() {
  std::vector<std::string> names;
  DIR* dir = opendir("/sys/class/net");
  if (!dir)
    return names;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.')
      continue;
    const std::string wireless =
        std::string("/sys/class/net/") + entry->d_name + "/wireless";
    struct stat st;
    if (stat(wireless.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      names.push_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

// The interface's network name; empty when it has none or it cannot be read.
std::string Essid(int fd, const std::string& interface) {
  if (interface.size() >= IFNAMSIZ)
    return std::string();
  char essid[IW_ESSID_MAX_SIZE + 1] = {};
  struct iwreq request;
  memset(&request, 0, sizeof(request));
  memcpy(request.ifr_name, interface.data(), interface.size());
  request.u.essid.pointer = essid;
  request.u.essid.length = IW_ESSID_MAX_SIZE;
  if (ioctl(fd, SIOCGIWESSID, &request) != 0)
    return std::string();
  const size_t length =
      request.u.essid.length <= IW_ESSID_MAX_SIZE ? request.u.essid.length : 0;
  return std::string(essid, strnlen(essid, length));
}

}  // namespace

NSArray* CurrentWifiInfo() {
  if (auto set = TestList().Get())
    return [[set->get() retain] autorelease];
  NSMutableArray* list = [NSMutableArray array];
  const std::vector<std::string> interfaces = WirelessInterfaces();
  if (interfaces.empty())
    return list;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (const std::string& interface : interfaces) {
    const std::string essid = fd >= 0 ? Essid(fd, interface) : std::string();
    NSString* ssid =
        essid.empty() ? nil : [NSString stringWithUTF8String:essid.c_str()];
    [list addObject:ssid ? [NSDictionary dictionaryWithObject:ssid
                                                       forKey:@"SSID"]
                         : [NSDictionary dictionary]];
  }
  if (fd >= 0)
    close(fd);
  return list;
}

void SetWifiInfoForTesting(NSArray* list) {
  if (list)
    TestList().Set(Retained<NSArray*>(list));
  else
    TestList().Clear();
}

}  // namespace compat
}  // namespace jov
