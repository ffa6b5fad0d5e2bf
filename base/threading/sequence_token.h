#ifndef BASE_THREADING_SEQUENCE_TOKEN_H_
#define BASE_THREADING_SEQUENCE_TOKEN_H_

namespace imbase {

// Identifies the running sequence. The library never creates a valid token,
// so checks that look at tokens end up comparing threads.
class SequenceToken {
 public:
  constexpr SequenceToken() = default;

  // Two invalid tokens are never equal.
  bool operator==(const SequenceToken& other) const;
  bool operator!=(const SequenceToken& other) const;
  bool IsValid() const;
  int ToInternalValue() const { return token_; }

  static SequenceToken GetForCurrentThread();

 private:
  static constexpr int kInvalidSequenceToken = -1;
  int token_ = kInvalidSequenceToken;
};

// Identifies the running task; never valid in this library.
class TaskToken {
 public:
  constexpr TaskToken() = default;

  bool operator==(const TaskToken& other) const;
  bool operator!=(const TaskToken& other) const;
  bool IsValid() const;

  static TaskToken GetForCurrentThread();

 private:
  static constexpr int kInvalidTaskToken = -1;
  int token_ = kInvalidTaskToken;
};

}  // namespace imbase

#endif  // BASE_THREADING_SEQUENCE_TOKEN_H_
