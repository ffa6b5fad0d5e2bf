#import "platform/ios/src/jov_weak_proxy.h"

#include <string>

#import "platform/ios/compat/retained.h"
#import "platform/ios/compat/weak.h"

struct JOVWeakProxyState {
  jov::compat::Weak<id> target;
};

@implementation JOVWeakProxy

+ (instancetype)proxyWithTarget:(id)target {
  return [[[self alloc] initWithTarget:target] autorelease];
}

- (instancetype)initWithTarget:(id)target {
  _state = new JOVWeakProxyState;
  _state->target = jov::compat::Weak<id>(target);
  return self;
}

- (void)dealloc {
  delete _state;
  [super dealloc];
}

- (id)target {
  return [[self newStrongTarget] autorelease];
}

- (id)newStrongTarget {
  jov::compat::Retained<id> target = _state->target.Get();
  return [target.get() retain];
}

- (id)forwardingTargetForSelector:(SEL)selector {
  return [self target];
}

// With the target gone its signatures are unknown: every argument is taken
// as an object and the result as an object, which the invocation answers
// with nil (zero).
- (NSMethodSignature*)methodSignatureForSelector:(SEL)selector {
  jov::compat::Retained<id> target = _state->target.Get();
  if (target) {
    NSMethodSignature* signature =
        [target.get() methodSignatureForSelector:selector];
    if (signature)
      return signature;
  }
  std::string types = "@@:";
  for (const char* c = sel_getName(selector); *c; ++c) {
    if (*c == ':')
      types += "@";
  }
  return [NSMethodSignature signatureWithObjCTypes:types.c_str()];
}

- (void)forwardInvocation:(NSInvocation*)invocation {
  jov::compat::Retained<id> target = _state->target.Get();
  if (target) {
    [invocation invokeWithTarget:target.get()];
    return;
  }
  const NSUInteger length = [[invocation methodSignature] methodReturnLength];
  if (length == 0)
    return;
  std::string zero(length, '\0');
  [invocation setReturnValue:zero.data()];
}

- (BOOL)respondsToSelector:(SEL)selector {
  jov::compat::Retained<id> target = _state->target.Get();
  return target ? [target.get() respondsToSelector:selector] : NO;
}

- (BOOL)isEqual:(id)object {
  jov::compat::Retained<id> target = _state->target.Get();
  return target ? [target.get() isEqual:object] : NO;
}

- (NSUInteger)hash {
  jov::compat::Retained<id> target = _state->target.Get();
  return target ? [target.get() hash] : 0;
}

- (Class)superclass {
  jov::compat::Retained<id> target = _state->target.Get();
  return target ? [target.get() superclass] : Nil;
}

- (Class)class {
  jov::compat::Retained<id> target = _state->target.Get();
  return target ? [target.get() class] : Nil;
}

- (BOOL)isKindOfClass:(Class)cls {
  jov::compat::Retained<id> target = _state->target.Get();
  return target ? [target.get() isKindOfClass:cls] : NO;
}

- (BOOL)isMemberOfClass:(Class)cls {
  jov::compat::Retained<id> target = _state->target.Get();
  return target ? [target.get() isMemberOfClass:cls] : NO;
}

- (BOOL)conformsToProtocol:(Protocol*)protocol {
  jov::compat::Retained<id> target = _state->target.Get();
  return target ? [target.get() conformsToProtocol:protocol] : NO;
}

- (NSString*)description {
  jov::compat::Retained<id> target = _state->target.Get();
  return target ? [target.get() description] : nil;
}

- (NSString*)debugDescription {
  jov::compat::Retained<id> target = _state->target.Get();
  return target && [target.get() respondsToSelector:@selector(debugDescription)]
             ? [target.get() debugDescription]
             : nil;
}

- (BOOL)isProxy {
  return YES;
}

@end
