#import "platform/ios/src/jov_arguments.h"

#include <utility>

#include "core/common/jov_error_code.h"
#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/jov_convert.h"

namespace jov {

bool NativeStrings(NSArray* list, std::vector<std::string>* texts) {
  std::vector<std::string> converted;
  converted.reserve(list.count);
  for (id entry in list) {
    if (![entry isKindOfClass:[NSString class]])
      return false;
    converted.push_back([JOVConvert convertToNativeString:entry]);
  }
  *texts = std::move(converted);
  return true;
}

bool CheckedStrings(NSArray* list,
                    NSString* refusal,
                    std::vector<std::string>* texts,
                    void (^fail)(int code, NSString* description)) {
  if (list.count > 0 && NativeStrings(list, texts))
    return true;
  FailNow(fail, im::common::ERR_INVALID_PARAMETERS, refusal);
  return false;
}

std::vector<std::string> NonEmptyStrings(NSArray* list) {
  std::vector<std::string> texts;
  for (id text in list) {
    if ([text isKindOfClass:[NSString class]] && [text length] > 0)
      texts.push_back([JOVConvert convertToNativeString:text]);
  }
  return texts;
}

std::vector<uint32_t> SearchFields(NSArray* list) {
  std::vector<uint32_t> fields;
  for (id field in list) {
    if ([field isKindOfClass:[NSNumber class]])
      fields.push_back([field unsignedIntValue]);
  }
  return fields;
}

}  // namespace jov
