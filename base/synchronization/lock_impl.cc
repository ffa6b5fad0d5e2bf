/*
 * Runs a pthread mutex through its life and stops the process on any nonzero status. The pthread
 * calls return their error code directly, so the returned value, not errno, is checked and turned
 * into text for the message.
 */
#include "base/synchronization/lock_impl.h"

#include <errno.h>
#include <string.h>

#include <string>

#include "base/logging.h"
#include "base/strings/safe_strerror.h"

namespace imbase {
namespace internal {
namespace {

std::string AdditionalHintForSystemErrorCode(int error_code) {
  switch (error_code) {
    case EINVAL:
      return "Hint: This is often related to a use-after-free.";
    default:
      return "";
  }
}

std::string SystemErrorCodeToString(int error_code) {
  return imbase::safe_strerror(error_code);
}

}  // namespace

LockImpl::LockImpl() {
  pthread_mutexattr_t mta;
  int rv = pthread_mutexattr_init(&mta);
  CHECK_EQ(rv, 0) << ". " << SystemErrorCodeToString(rv) << ". "
                  << AdditionalHintForSystemErrorCode(rv);
  // With the answer false, this step is skipped and the mutex keeps the default protocol.
  if (PriorityInheritanceAvailable()) {
    rv = pthread_mutexattr_setprotocol(&mta, PTHREAD_PRIO_INHERIT);
    CHECK_EQ(rv, 0) << ". " << SystemErrorCodeToString(rv) << ". "
                    << AdditionalHintForSystemErrorCode(rv);
  }
  // With this type, relocking by the owner returns EDEADLK and unlocking by another thread returns
  // EPERM, which the checks in Lock and Unlock turn into a stop. A default mutex could just hang.
  // It must be set before pthread_mutex_init reads the attributes.
  rv = pthread_mutexattr_settype(&mta, PTHREAD_MUTEX_ERRORCHECK);
  CHECK_EQ(rv, 0) << ". " << SystemErrorCodeToString(rv) << ". "
                  << AdditionalHintForSystemErrorCode(rv);
  rv = pthread_mutex_init(&native_handle_, &mta);
  CHECK_EQ(rv, 0) << ". " << SystemErrorCodeToString(rv) << ". "
                  << AdditionalHintForSystemErrorCode(rv);
  // The mutex has taken its settings by now, so destroying the attributes does not affect it.
  rv = pthread_mutexattr_destroy(&mta);
  CHECK_EQ(rv, 0) << ". " << SystemErrorCodeToString(rv) << ". "
                  << AdditionalHintForSystemErrorCode(rv);
}

LockImpl::~LockImpl() {
  int rv = pthread_mutex_destroy(&native_handle_);
  CHECK_EQ(rv, 0) << ". " << SystemErrorCodeToString(rv) << ". "
                  << AdditionalHintForSystemErrorCode(rv);
}

void LockImpl::Lock() {
  int rv = pthread_mutex_lock(&native_handle_);
  CHECK_EQ(rv, 0) << ". " << SystemErrorCodeToString(rv) << ". "
                  << AdditionalHintForSystemErrorCode(rv);
}

void LockImpl::Unlock() {
  int rv = pthread_mutex_unlock(&native_handle_);
  CHECK_EQ(rv, 0) << ". " << strerror(rv);
}

bool LockImpl::PriorityInheritanceAvailable() {
  return false;
}

}  // namespace internal
}  // namespace imbase
