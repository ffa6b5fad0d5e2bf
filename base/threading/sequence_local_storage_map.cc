/*
 * Stores untyped values by slot id and finds the current map through a thread-local pointer. A
 * scope object publishes a map on its thread, lookups reach it while the scope lives, and the
 * scope's end clears the pointer without destroying the map. A stored pair owns its value and
 * destroys it when it is replaced or the map dies.
 */
#include "base/threading/sequence_local_storage_map.h"

#include <utility>

#include "base/logging.h"
#include "base/no_destructor.h"
#include "base/threading/thread_local.h"

namespace imbase {
namespace internal {
namespace {

ThreadLocalPointer<SequenceLocalStorageMap>* GetTlsMap() {
  static NoDestructor<ThreadLocalPointer<SequenceLocalStorageMap>> tls_map;
  return tls_map.get();
}

}  // namespace

SequenceLocalStorageMap::SequenceLocalStorageMap() = default;
SequenceLocalStorageMap::~SequenceLocalStorageMap() = default;

ScopedSetSequenceLocalStorageMapForCurrentThread::
    ScopedSetSequenceLocalStorageMapForCurrentThread(
        SequenceLocalStorageMap* sequence_local_storage) {
  // Scopes cannot nest on a thread, because the destructor resets the pointer to null and not to
  // an earlier map.
  CHECK(!GetTlsMap()->Get());
  GetTlsMap()->Set(sequence_local_storage);
}

ScopedSetSequenceLocalStorageMapForCurrentThread::
    ~ScopedSetSequenceLocalStorageMapForCurrentThread() {
  GetTlsMap()->Set(nullptr);
}

SequenceLocalStorageMap& SequenceLocalStorageMap::GetForCurrentThread() {
  SequenceLocalStorageMap* current_sequence_local_storage = GetTlsMap()->Get();
  CHECK(current_sequence_local_storage)
      << "No SequenceLocalStorageMap is published on this thread.";
  return *current_sequence_local_storage;
}

bool SequenceLocalStorageMap::IsSetForCurrentThread() {
  return GetTlsMap()->Get() != nullptr;
}

void* SequenceLocalStorageMap::Get(int slot_id) {
  const auto it = sls_map_.find(slot_id);
  // A slot holding a null value gives the same answer as a slot never set.
  if (it == sls_map_.end())
    return nullptr;
  return it->second.value();
}

void SequenceLocalStorageMap::Set(
    int slot_id,
    SequenceLocalStorageMap::ValueDestructorPair value_destructor_pair) {
  auto it = sls_map_.find(slot_id);
  // The pair has no default constructor, so operator[] would not compile here.
  if (it == sls_map_.end())
    sls_map_.emplace(slot_id, std::move(value_destructor_pair));
  else
    it->second = std::move(value_destructor_pair);
}

SequenceLocalStorageMap::ValueDestructorPair::ValueDestructorPair(
    void* value,
    DestructorFunc* destructor)
    : value_(value), destructor_(destructor) {}

SequenceLocalStorageMap::ValueDestructorPair::~ValueDestructorPair() {
  // Null marks a moved-from or empty pair, for which the destructor function is not called.
  if (value_)
    destructor_(value_);
}

SequenceLocalStorageMap::ValueDestructorPair::ValueDestructorPair(
    ValueDestructorPair&& value_destructor_pair)
    : value_(value_destructor_pair.value_),
      destructor_(value_destructor_pair.destructor_) {
  // Otherwise both pairs would destroy the same value.
  value_destructor_pair.value_ = nullptr;
}

SequenceLocalStorageMap::ValueDestructorPair&
SequenceLocalStorageMap::ValueDestructorPair::operator=(
    ValueDestructorPair&& value_destructor_pair) {
  // Without this check, a self-move would destroy the value and leave the pair empty.
  if (this == &value_destructor_pair)
    return *this;
  if (value_)
    destructor_(value_);
  value_ = value_destructor_pair.value_;
  destructor_ = value_destructor_pair.destructor_;
  value_destructor_pair.value_ = nullptr;
  return *this;
}

}  // namespace internal
}  // namespace imbase
