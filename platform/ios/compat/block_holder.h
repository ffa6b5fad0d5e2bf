#ifndef PLATFORM_IOS_COMPAT_BLOCK_HOLDER_H_
#define PLATFORM_IOS_COMPAT_BLOCK_HOLDER_H_

#include <Block.h>

#include <utility>

// Blocks on this runtime are not Objective-C objects: sending them a message
// (copy, retain, release), storing them in a collection or in a copied
// property crashes. They are kept only through this holder, which uses the
// blocks runtime's own Block_copy and Block_release.
//
// Copying a block copies its C++ captures with their copy constructors, but
// does not retain the Objective-C objects it captures: a block that outlives
// its scope captures objects through compat::Retained (retained.h).

namespace jov {
namespace compat {

template <typename Signature>
class BlockHolder;

template <typename R, typename... Args>
class BlockHolder<R(Args...)> {
 public:
  using Block = R (^)(Args...);

  BlockHolder() = default;
  // Holds a heap copy of |block|; nil holds nothing.
  explicit BlockHolder(Block block) : block_(Copy(block)) {}
  BlockHolder(const BlockHolder& other) : block_(Copy(other.block_)) {}
  BlockHolder(BlockHolder&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)) {}
  BlockHolder& operator=(BlockHolder other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~BlockHolder() {
    if (block_)
      Block_release(block_);
  }

  Block get() const { return block_; }
  explicit operator bool() const { return block_ != nullptr; }

  // Calls the block; the holder must not be empty.
  R operator()(Args... args) const {
    return block_(std::forward<Args>(args)...);
  }

 private:
  static Block Copy(Block block) { return block ? Block_copy(block) : block; }

  Block block_ = nullptr;
};

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_BLOCK_HOLDER_H_
