/*
 * Tells watchers when file descriptors can be read or written, using sources on the pump's run
 * loop. WatchFileDescriptor() wraps the descriptor in a run-loop object, adds its source to the
 * loop and gives both to the controller; a further call on the same controller widens that watch.
 * Events come to HandleFdIOEvent(), which finds the controller through the context pointer, calls
 * the watcher and re-arms a persistent watch. Stopping a watch invalidates the run-loop object,
 * and the handler relies on that validity after calling a watcher.
 */
#include "base/message_loop/message_pump_io_ios.h"

#include <utility>

#include "base/logging.h"

namespace imbase {

namespace {

// The readiness kinds, under the names this pump's checks have always used.
constexpr uint32_t kCFFileDescriptorReadCallBack =
    PlatformRunLoop::FileDescriptor::kReadCallBack;
constexpr uint32_t kCFFileDescriptorWriteCallBack =
    PlatformRunLoop::FileDescriptor::kWriteCallBack;

// The descriptor sources come first among the loop's signalled sources.
constexpr int kFdSourceOrder = 0;

}  // namespace

// FdWatchController ---------------------------------------------------------

void MessagePumpIOSForIO::FdWatchController::ScopedFdRef::reset(
    scoped_refptr<PlatformRunLoop::FileDescriptor> ref) {
  // Releasing the reference alone would leave the object valid while HandleFdIOEvent() holds its
  // own reference, and the handler would go on using the controller.
  if (ref_)
    ref_->Invalidate();
  ref_ = std::move(ref);
}

MessagePumpIOSForIO::FdWatchController::FdWatchController(
    const Location& from_here)
    : FdWatchControllerInterface(from_here) {}

MessagePumpIOSForIO::FdWatchController::~FdWatchController() {
  // The run-loop object holds a raw pointer to this controller as its context, so the watch must
  // end before the controller is gone.
  StopWatchingFileDescriptor();
}

bool MessagePumpIOSForIO::FdWatchController::StopWatchingFileDescriptor() {
  // With nothing being watched, as on a second stop, this does nothing and still succeeds.
  if (!fdref_.is_valid())
    return true;

  fdref_.get()->DisableCallBacks(callback_types_);
  // The weak pointer is null if the pump died first; only the removal from its loop is skipped
  // then.
  if (MessagePumpIOSForIO* live_pump = pump())
    live_pump->RemoveRunLoopSource(fd_source_.get());
  fd_source_.reset();
  // Invalidates, then releases: nothing is delivered for this watch any more,
  // even from a callback already running.
  fdref_.reset();
  callback_types_ = 0;
  pump_.reset();
  watcher_ = nullptr;
  return true;
}

void MessagePumpIOSForIO::FdWatchController::Init(
    scoped_refptr<PlatformRunLoop::FileDescriptor> fdref,
    uint32_t callback_types,
    scoped_refptr<PlatformRunLoop::Source> fd_source,
    bool is_persistent) {
  CHECK(fdref);
  CHECK(!fdref_.is_valid());

  is_persistent_ = is_persistent;
  fdref_.reset(std::move(fdref));
  callback_types_ = callback_types;
  fd_source_ = std::move(fd_source);
}

void MessagePumpIOSForIO::FdWatchController::set_pump(
    WeakPtr<MessagePumpIOSForIO> pump) {
  pump_ = std::move(pump);
}

MessagePumpIOSForIO* MessagePumpIOSForIO::FdWatchController::pump() const {
  return pump_.get();
}

void MessagePumpIOSForIO::FdWatchController::OnFileCanReadWithoutBlocking(
    int fd,
    MessagePumpIOSForIO* pump) {
  // A stopped watch has no kinds left, so this also fails before the null watcher_ could be used.
  CHECK(callback_types_ & kCFFileDescriptorReadCallBack);
  watcher_->OnFileCanReadWithoutBlocking(fd);
}

void MessagePumpIOSForIO::FdWatchController::OnFileCanWriteWithoutBlocking(
    int fd,
    MessagePumpIOSForIO* pump) {
  CHECK(callback_types_ & kCFFileDescriptorWriteCallBack);
  watcher_->OnFileCanWriteWithoutBlocking(fd);
}

// MessagePumpIOSForIO -------------------------------------------------------

MessagePumpIOSForIO::MessagePumpIOSForIO() = default;

MessagePumpIOSForIO::~MessagePumpIOSForIO() = default;

bool MessagePumpIOSForIO::WatchFileDescriptor(int fd,
                                              bool persistent,
                                              int mode,
                                              FdWatchController* controller,
                                              FdWatcher* delegate) {
  CHECK_GE(fd, 0);
  CHECK(controller);
  CHECK(delegate);
  CHECK(mode == WATCH_READ || mode == WATCH_WRITE || mode == WATCH_READ_WRITE);
  CHECK(watch_file_descriptor_caller_checker_.CalledOnValidThread());

  uint32_t callback_types = 0;
  if (mode & WATCH_READ)
    callback_types |= kCFFileDescriptorReadCallBack;
  if (mode & WATCH_WRITE)
    callback_types |= kCFFileDescriptorWriteCallBack;

  PlatformRunLoop::FileDescriptor* fdref = controller->fdref_.get();
  // A one-shot watch that has fired still holds its object until it is stopped, so watching again
  // with that controller takes the other branch.
  if (!fdref) {
    // The pump never closes the caller's descriptor.
    scoped_refptr<PlatformRunLoop::FileDescriptor> scoped_fdref =
        PlatformRunLoop::FileDescriptor::Create(
            fd, /*close_on_invalidate=*/false, &HandleFdIOEvent, controller);
    if (!scoped_fdref) {
      LOG(ERROR) << "Check failed: false. CFFileDescriptorCreate failed";
      return false;
    }

    scoped_fdref->EnableCallBacks(callback_types);

    scoped_refptr<PlatformRunLoop::Source> scoped_fd_source =
        scoped_fdref->CreateRunLoopSource(kFdSourceOrder);
    if (!scoped_fd_source) {
      LOG(ERROR)
          << "Check failed: false. CFFileDescriptorCreateRunLoopSource failed";
      scoped_fdref->Invalidate();
      return false;
    }
    run_loop()->AddSource(scoped_fd_source.get());

    // HandleFdIOEvent() checks that the controller holds the object that fired, so this must be
    // done before the loop delivers an event.
    controller->Init(std::move(scoped_fdref), callback_types,
                     std::move(scoped_fd_source), persistent);
  } else {
    // Adding a kind to a running watch.
    const int native_fd = fdref->GetNativeDescriptor();
    if (native_fd != fd) {
      LOG(ERROR) << "Check failed: false. FDs don't match: " << native_fd
                 << " != " << fd;
      return false;
    }
    if (persistent != controller->is_persistent_) {
      LOG(ERROR) << "Check failed: false. persistent doesn't match";
      return false;
    }

    fdref->DisableCallBacks(controller->callback_types_);
    // Kinds only add up: a read watch asked for write now reports both, and asking for read again
    // does not drop write. Enabling the whole set also re-arms a one-shot kind that has already
    // fired.
    controller->callback_types_ |= callback_types;
    fdref->EnableCallBacks(controller->callback_types_);
  }

  // On a running watch this replaces the watcher for the earlier kinds too.
  controller->set_watcher(delegate);
  controller->set_pump(weak_factory_.GetWeakPtr());
  return true;
}

void MessagePumpIOSForIO::RemoveRunLoopSource(PlatformRunLoop::Source* source) {
  run_loop()->RemoveSource(source);
}

// static
void MessagePumpIOSForIO::HandleFdIOEvent(
    PlatformRunLoop::FileDescriptor* fdref,
    uint32_t callback_types,
    void* context) {
  FdWatchController* controller = static_cast<FdWatchController*>(context);
  CHECK_EQ(fdref, controller->fdref_.get());

  // Keeps the descriptor object alive even if the watcher stops the watch or
  // destroys the controller; its validity then tells whether the controller
  // still exists.
  scoped_refptr<PlatformRunLoop::FileDescriptor> scoped_fdref(fdref);

  const int fd = fdref->GetNativeDescriptor();
  MessagePumpIOSForIO* pump = controller->pump();
  CHECK(pump);

  // With both kinds ready, write goes first. If the watcher then destroys the controller, its
  // destructor invalidates the object, so both IsValid() tests below fail before the controller is
  // touched again.
  if (callback_types & kCFFileDescriptorWriteCallBack)
    controller->OnFileCanWriteWithoutBlocking(fd, pump);

  // Must be read after the write call-back: the watcher may have stopped the
  // watch or destroyed |controller| there.
  if (callback_types & kCFFileDescriptorReadCallBack && fdref->IsValid())
    controller->OnFileCanReadWithoutBlocking(fd, pump);

  // Re-arm exactly the kinds that fired.
  if (fdref->IsValid() && controller->is_persistent_)
    fdref->EnableCallBacks(callback_types);
}

}  // namespace imbase
