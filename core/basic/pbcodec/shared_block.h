#ifndef CORE_BASIC_PBCODEC_SHARED_BLOCK_H_
#define CORE_BASIC_PBCODEC_SHARED_BLOCK_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

namespace im {
namespace basic {
namespace internal {

// |N| default-constructed objects side by side in one allocation, owned
// together through the returned pointer to the first: element i is
// shared_ptr<T>(first, first.get() + i). The nested messages of one field
// are made this way instead of one allocation each.
template <typename T, size_t N>
std::shared_ptr<T> MakeSharedBlock() {
  struct Block {
    // User-provided, so that making the block runs T's constructors only
    // rather than zero-filling the whole block first.
    Block() {}
    T items[N];
  };
  auto block = std::make_shared<Block>();
  return std::shared_ptr<T>(block, block->items);
}

// At least |count| default-constructed objects side by side, owned together
// through the pointer to the first: one allocation for up to sixteen, two
// (the array and its owner) beyond.
template <typename T>
std::shared_ptr<T> MakeSharedObjects(uint32_t count) {
  if (count <= 1)
    return MakeSharedBlock<T, 1>();
  if (count == 2)
    return MakeSharedBlock<T, 2>();
  if (count <= 4)
    return MakeSharedBlock<T, 4>();
  if (count <= 8)
    return MakeSharedBlock<T, 8>();
  if (count <= 16)
    return MakeSharedBlock<T, 16>();
  std::shared_ptr<T[]> array(new T[count]);
  return std::shared_ptr<T>(array, array.get());
}

}  // namespace internal
}  // namespace basic
}  // namespace im

#endif  // CORE_BASIC_PBCODEC_SHARED_BLOCK_H_
