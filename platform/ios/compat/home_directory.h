#ifndef PLATFORM_IOS_COMPAT_HOME_DIRECTORY_H_
#define PLATFORM_IOS_COMPAT_HOME_DIRECTORY_H_

@class NSString;

// The home directory under which the library keeps its data and log folders,
// in place of NSHomeDirectory(): GNUstep's NSHomeDirectory() answers the
// account's home from the password database and ignores $HOME.

namespace jov {
namespace compat {

// The override when one is set; else $HOME when it is an absolute path in
// UTF-8; else NSHomeDirectory().
NSString* HomeDirectory();

// Sets the directory HomeDirectory answers (copied); nil removes the
// override. For hosts that keep the library's files elsewhere, and for
// tests.
void SetHomeDirectoryOverride(NSString* path);

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_HOME_DIRECTORY_H_
