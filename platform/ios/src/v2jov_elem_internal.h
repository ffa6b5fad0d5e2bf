#ifndef PLATFORM_IOS_SRC_V2JOV_ELEM_INTERNAL_H_
#define PLATFORM_IOS_SRC_V2JOV_ELEM_INTERNAL_H_

#import <Foundation/Foundation.h>

#import "platform/ios/src/jov_elem.h"
#import "platform/ios/src/v2jov_elem.h"

// The view's record when it is of the view's kind, else nil: a view made
// around a record of another kind answers nil and 0, and never sends a
// record a message it does not know.
template <typename Record>
Record* RecordOf(V2JOVElem* view) {
  JOVElem* record = [view getElement];
  return [record isKindOfClass:[Record class]] ? static_cast<Record*>(record)
                                               : nil;
}

#endif  // PLATFORM_IOS_SRC_V2JOV_ELEM_INTERNAL_H_
