#ifndef PLATFORM_IOS_SRC_JOV_ARGUMENTS_H_
#define PLATFORM_IOS_SRC_JOV_ARGUMENTS_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#include <string>
#include <vector>

// The argument lists the manager's categories read from the host: lists of
// ids, names and keywords, and search fields.

namespace jov {

// The entries of |list| as the core's texts, in order; false, with |texts|
// left as it is, when an entry is not a string.
bool NativeStrings(NSArray* list, std::vector<std::string>* texts);

// NativeStrings of a list that must not be empty; otherwise calls |fail|,
// when not nil, at once with 6017 and |refusal|, and answers false.
bool CheckedStrings(NSArray* list,
                    NSString* refusal,
                    std::vector<std::string>* texts,
                    void (^fail)(int code, NSString* description));

// The strings of |list| that are not empty, in order; other entries are
// left out.
std::vector<std::string> NonEmptyStrings(NSArray* list);

// The numbers of |list| as search field values, in order; other entries are
// left out.
std::vector<uint32_t> SearchFields(NSArray* list);

}  // namespace jov

#endif  // PLATFORM_IOS_SRC_JOV_ARGUMENTS_H_
