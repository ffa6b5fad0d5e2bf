#import "platform/ios/compat/weak.h"

#include <objc/runtime.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/logging.h"
#include "base/no_destructor.h"

namespace jov {
namespace compat {

namespace internal {

// One weak reference: the object, or nil once it was freed. Owned by its
// WeakBase; read and written under the registry's lock only.
struct WeakSlot {
  id object = nil;
};

}  // namespace internal

namespace {

using internal::WeakSlot;

// Subclasses made at run time are named with this prefix and the name of
// the class they stand in for.
constexpr char kHookClassPrefix[] = "JOVWeakTarget_";

struct Registry {
  std::mutex lock;
  // The weak references of each object that has any.
  std::unordered_map<id, std::vector<WeakSlot*>> slots;
};

Registry& GetRegistry() {
  static imbase::NoDestructor<Registry> registry;
  return *registry;
}

bool IsHookClass(Class cls) {
  return strncmp(class_getName(cls), kHookClassPrefix,
                 sizeof(kHookClassPrefix) - 1) == 0;
}

// The subclass standing in for the object's class; Nil when the object was
// never moved.
Class HookClassOf(id object) {
  for (Class cls = object_getClass(object); cls; cls = class_getSuperclass(cls)) {
    if (IsHookClass(cls))
      return cls;
  }
  return Nil;
}

// Empties every weak reference to |object|. The lock is held.
void ClearLocked(Registry& registry, id object) {
  auto found = registry.slots.find(object);
  if (found == registry.slots.end())
    return;
  for (WeakSlot* slot : found->second)
    slot->object = nil;
  registry.slots.erase(found);
}

// Calls the implementation of |selector| that the stand-in subclass
// overrides: the one of the class it stands in for.
void CallOriginal(id self, SEL selector) {
  Class hook = HookClassOf(self);
  CHECK(hook);
  IMP original =
      class_getMethodImplementation(class_getSuperclass(hook), selector);
  reinterpret_cast<void (*)(id, SEL)>(original)(self, selector);
}

// The release that frees the object clears its weak references, under the
// lock that Get takes its strong references under, so that no reference is
// taken between the count reaching zero and the freeing. For the root
// class's own -release the count is lowered under the lock itself; a class
// with a -release of its own is tested for its last reference first, which
// leaves a short window in which another thread's Get may still succeed.
void HookedRelease(id self, SEL selector) {
  static const IMP root_release =
      class_getMethodImplementation([NSObject class], @selector(release));
  Class original = class_getSuperclass(HookClassOf(self));
  Registry& registry = GetRegistry();
  if (class_getMethodImplementation(original, selector) == root_release) {
    bool last = false;
    {
      std::lock_guard<std::mutex> hold(registry.lock);
      last = NSDecrementExtraRefCountWasZero(self);
      if (last)
        ClearLocked(registry, self);
    }
    if (last)
      [self dealloc];
    return;
  }
  {
    std::lock_guard<std::mutex> hold(registry.lock);
    if ([self retainCount] == 1)
      ClearLocked(registry, self);
  }
  CallOriginal(self, selector);
}

// A backstop for objects freed other than by their last -release.
void HookedDealloc(id self, SEL selector) {
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    ClearLocked(registry, self);
  }
  CallOriginal(self, selector);
}

Class HookedClass(id self, SEL selector) {
  return class_getSuperclass(HookClassOf(self));
}

// The class the object stood in has been initialised already; its own
// +initialize must not run a second time for the stand-in.
void HookedInitialize(id self, SEL selector) {}

Class HookedSuperclass(id self, SEL selector) {
  return class_getSuperclass(class_getSuperclass(HookClassOf(self)));
}

// The stand-in subclass of |cls|, made on first use. The lock is held.
Class HookClassFor(Class cls) {
  const std::string name = std::string(kHookClassPrefix) + class_getName(cls);
  if (Class made = objc_lookUpClass(name.c_str()))
    return made;
  Class hook = objc_allocateClassPair(cls, name.c_str(), 0);
  CHECK(hook) << "cannot subclass " << class_getName(cls);
  class_addMethod(hook, @selector(release),
                  reinterpret_cast<IMP>(&HookedRelease), "v@:");
  class_addMethod(hook, @selector(dealloc),
                  reinterpret_cast<IMP>(&HookedDealloc), "v@:");
  class_addMethod(hook, @selector(class), reinterpret_cast<IMP>(&HookedClass),
                  "#@:");
  class_addMethod(hook, @selector(superclass),
                  reinterpret_cast<IMP>(&HookedSuperclass), "#@:");
  class_addMethod(object_getClass(hook), @selector(initialize),
                  reinterpret_cast<IMP>(&HookedInitialize), "v@:");
  objc_registerClassPair(hook);
  return hook;
}

// Registers |slot| for its object, moving the object into its stand-in
// subclass first when needed. The lock is held.
void AddSlotLocked(Registry& registry, WeakSlot* slot) {
  id object = slot->object;
  Class cls = object_getClass(object);
  // A class object is never freed.
  if (class_isMetaClass(cls))
    return;
  if (!HookClassOf(object))
    object_setClass(object, HookClassFor(cls));
  registry.slots[object].push_back(slot);
}

// Forgets |slot|; the object is still alive. The lock is held.
void RemoveSlotLocked(Registry& registry, WeakSlot* slot) {
  auto found = registry.slots.find(slot->object);
  if (found == registry.slots.end())
    return;
  std::vector<WeakSlot*>& slots = found->second;
  slots.erase(std::remove(slots.begin(), slots.end(), slot), slots.end());
  if (slots.empty())
    registry.slots.erase(found);
}

}  // namespace

WeakBase::WeakBase(id object) {
  if (!object)
    return;
  slot_ = new WeakSlot;
  slot_->object = object;
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  AddSlotLocked(registry, slot_);
}

WeakBase::WeakBase(const WeakBase& other) {
  if (!other.slot_)
    return;
  slot_ = new WeakSlot;
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  slot_->object = other.slot_->object;
  if (slot_->object)
    AddSlotLocked(registry, slot_);
}

WeakBase::~WeakBase() {
  if (!slot_)
    return;
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    if (slot_->object)
      RemoveSlotLocked(registry, slot_);
  }
  delete slot_;
}

Retained<id> WeakBase::GetObject() const {
  if (!slot_)
    return Retained<id>();
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  return Retained<id>(slot_->object);
}

size_t WeakReferenceCountForTesting(id object) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  auto found = registry.slots.find(object);
  return found == registry.slots.end() ? 0 : found->second.size();
}

}  // namespace compat
}  // namespace jov
