#ifndef BASE_THREADING_SEQUENCE_LOCAL_STORAGE_MAP_H_
#define BASE_THREADING_SEQUENCE_LOCAL_STORAGE_MAP_H_

#include <map>

namespace imbase {
namespace internal {

// The per-sequence value store published while a sequence runs.
class SequenceLocalStorageMap {
 public:
  SequenceLocalStorageMap();
  ~SequenceLocalStorageMap();
  SequenceLocalStorageMap(const SequenceLocalStorageMap&) = delete;
  SequenceLocalStorageMap& operator=(const SequenceLocalStorageMap&) = delete;

  // The map published on the calling thread; one must be published.
  static SequenceLocalStorageMap& GetForCurrentThread();
  static bool IsSetForCurrentThread();

  // An untyped value and the function that destroys it.
  class ValueDestructorPair {
   public:
    using DestructorFunc = void(void*);

    ValueDestructorPair(void* value, DestructorFunc* destructor);
    ~ValueDestructorPair();
    ValueDestructorPair(ValueDestructorPair&& value_destructor_pair);
    ValueDestructorPair& operator=(ValueDestructorPair&& value_destructor_pair);
    ValueDestructorPair(const ValueDestructorPair&) = delete;
    ValueDestructorPair& operator=(const ValueDestructorPair&) = delete;

    void* value() const { return value_; }

   private:
    void* value_;
    DestructorFunc* destructor_;
  };

  void* Get(int slot_id);
  void Set(int slot_id, ValueDestructorPair value_destructor_pair);

 private:
  std::map<int, ValueDestructorPair> sls_map_;
};

// Publishes a map on the calling thread for the life of the scope.
class ScopedSetSequenceLocalStorageMapForCurrentThread {
 public:
  explicit ScopedSetSequenceLocalStorageMapForCurrentThread(
      SequenceLocalStorageMap* sequence_local_storage);
  ~ScopedSetSequenceLocalStorageMapForCurrentThread();
  ScopedSetSequenceLocalStorageMapForCurrentThread(
      const ScopedSetSequenceLocalStorageMapForCurrentThread&) = delete;
  ScopedSetSequenceLocalStorageMapForCurrentThread& operator=(
      const ScopedSetSequenceLocalStorageMapForCurrentThread&) = delete;
};

}  // namespace internal
}  // namespace imbase

#endif  // BASE_THREADING_SEQUENCE_LOCAL_STORAGE_MAP_H_
