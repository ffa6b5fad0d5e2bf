/*
 * Compares sequence and task tokens by value and finds the calling thread's current ones through a
 * thread-local pointer per token type, falling back to an invalid token where the pointer is null.
 */
#include "base/threading/sequence_token.h"

#include "base/no_destructor.h"
#include "base/threading/thread_local.h"

namespace imbase {
namespace {

ThreadLocalPointer<const SequenceToken>& GetTlsCurrentSequenceToken() {
  static NoDestructor<ThreadLocalPointer<const SequenceToken>> instance;
  return *instance;
}

ThreadLocalPointer<const TaskToken>& GetTlsCurrentTaskToken() {
  static NoDestructor<ThreadLocalPointer<const TaskToken>> instance;
  return *instance;
}

}  // namespace

bool SequenceToken::operator==(const SequenceToken& other) const {
  // Testing one side is enough, since the values are already known to match.
  return token_ == other.token_ && IsValid();
}

bool SequenceToken::operator!=(const SequenceToken& other) const {
  return !(*this == other);
}

bool SequenceToken::IsValid() const {
  return token_ != kInvalidSequenceToken;
}

SequenceToken SequenceToken::GetForCurrentThread() {
  const SequenceToken* current_sequence_token =
      GetTlsCurrentSequenceToken().Get();
  return current_sequence_token ? *current_sequence_token : SequenceToken();
}

bool TaskToken::operator==(const TaskToken& other) const {
  return token_ == other.token_ && IsValid();
}

bool TaskToken::operator!=(const TaskToken& other) const {
  // An invalid token differs even from itself: -1 against -1 makes operator== false, so this
  // returns true.
  return !(*this == other);
}

bool TaskToken::IsValid() const {
  return token_ != kInvalidTaskToken;
}

TaskToken TaskToken::GetForCurrentThread() {
  const TaskToken* current_task_token = GetTlsCurrentTaskToken().Get();
  // Returns a copy, so the caller does not depend on the pointed-to token's lifetime.
  return current_task_token ? *current_task_token : TaskToken();
}

}  // namespace imbase
