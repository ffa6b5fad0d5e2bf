#ifndef CORE_INCLUDE_IM_CALLBACK_H_
#define CORE_INCLUDE_IM_CALLBACK_H_

#include <functional>
#include <string>

// The function types through which the engine answers its callers.

namespace im {

// The completion of an asynchronous engine operation: the code (0 success),
// the message text, then the operation's results. Owned results (messages,
// conversations) are passed by value and become the receiver's; the others
// are valid only during the call.
template <typename... Results>
using IMCallback = std::function<
    void(const int& code, const std::string& message, Results...)>;

// Upload progress of a message being sent: the index of the element whose
// file is being uploaded, the bytes uploaded so far and the bytes in total.
using SendMessageProgress = std::function<void(const unsigned int& index,
                                               const unsigned int& current,
                                               const unsigned int& total)>;

// Progress of a media download: code 0, an empty text, the bytes received
// so far and the bytes in total (64 bits: files may exceed 4 GiB).
using DownloadProgress = std::function<void(const int& code,
                                            const std::string& message,
                                            const uint64_t& current,
                                            const uint64_t& total)>;

}  // namespace im

#endif  // CORE_INCLUDE_IM_CALLBACK_H_
