#import "platform/ios/src/v2jov_elem_download.h"

#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/include/im_def.h"
#include "core/include/im_message_param.h"
#include "platform/ios/compat/block_holder.h"
#import "platform/ios/compat/main_queue.h"
#include "platform/ios/compat/objc_call_scope.h"
#import "platform/ios/compat/retained.h"
#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/jov_convert.h"
#import "platform/ios/src/jov_elem.h"
#include "platform/ios/src/jov_engine.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/v2jov_elem_internal.h"
#import "platform/ios/src/v2jov_message.h"

using jov::compat::BlockHolder;
using jov::compat::Retained;

namespace {

// Which resource of a message the service is asked for.
constexpr int32_t kDownloadSnapshot = 0;
constexpr int32_t kDownloadFile = 1;
constexpr int32_t kDownloadVideo = 2;
constexpr int32_t kDownloadSound = 3;

std::string Native(NSString* text) {
  return [JOVConvert convertToNativeString:text];
}

im::DownloadParam Request(NSString* uuid,
                          int32_t business_id,
                          int32_t download_type) {
  im::DownloadParam param;
  param.uuid = Native(uuid);
  param.business_id = static_cast<im::BusinessID>(business_id);
  param.download_type = static_cast<im::FileType>(download_type);
  return param;
}

// The file a download replaces, moved aside until the download ends: put
// back after a failure (unless something took its place), dropped after a
// success. The core never writes over a file, so the old one has to go
// first; removing it outright would lose it to a failed download.
class ReplacedFile {
 public:
  explicit ReplacedFile(const std::string& path) : path_(path) {
    if (path_.empty() || access(path_.c_str(), F_OK) != 0)
      return;
    const std::string aside =
        path_ + "." + Native([[NSUUID UUID] UUIDString]) + ".replaced";
    if (rename(path_.c_str(), aside.c_str()) == 0)
      aside_ = aside;
  }

  void Finish(bool downloaded) {
    if (aside_.empty())
      return;
    if (downloaded || access(path_.c_str(), F_OK) == 0)
      unlink(aside_.c_str());
    else
      rename(aside_.c_str(), path_.c_str());
    aside_.clear();
  }

 private:
  const std::string path_;
  std::string aside_;
};

// Starts the download of |param| into |path| with the caller's blocks.
void Download(im::DownloadParam param,
              NSString* path,
              V2JOVDownloadProgress progress,
              V2JOVSucc succ,
              V2JOVFail fail) {
  param.file_path = Native(path);
  auto replaced = std::make_shared<ReplacedFile>(param.file_path);
  im::DownloadProgress on_progress = [](const int&, const std::string&,
                                        const uint64_t&, const uint64_t&) {};
  if (progress) {
    auto block =
        std::make_shared<const BlockHolder<void(int64_t, int64_t)>>(progress);
    on_progress = [block](const int&, const std::string&,
                          const uint64_t& current, const uint64_t& total) {
      jov::compat::MainQueue::GetInstance()->Post(imbase::BindOnce(
          [](std::shared_ptr<const BlockHolder<void(int64_t, int64_t)>> block,
             int64_t current, int64_t total) { (*block)(current, total); },
          block, static_cast<int64_t>(current), static_cast<int64_t>(total)));
    };
  }
  im::IMCallback<> outcome = jov::MakeCompletion<>(succ, fail);
  jov::Engine::Get()->DownloadMessageElement(
      param, std::move(on_progress),
      [replaced, outcome](const int& code, const std::string& text) {
        replaced->Finish(code == 0);
        outcome(code, text);
      });
}

// Calls |callback| on the main queue with the URL |read| takes from
// |record| then.
void PostStoredUrl(JOVElem* record,
                   NSString* (*read)(JOVElem*),
                   V2JOVUrlCallback callback) {
  jov::compat::MainQueue::GetInstance()->Post(imbase::BindOnce(
      [](const Retained<JOVElem*>& record, NSString* (*read)(JOVElem*),
         const BlockHolder<void(NSString*)>& callback) {
        callback(read(record.get()));
      },
      Retained<JOVElem*>(record), read,
      BlockHolder<void(NSString*)>(callback)));
}

// Asks the core where the resource of |param| is; the callback gets nil
// when it cannot say.
void AskUrl(const im::DownloadParam& param, V2JOVUrlCallback callback) {
  BlockHolder<void(NSString*)> holder(callback);
  jov::Engine::Get()->GetDownloadUrl(
      param, [holder](const int& code, const std::string&,
                      const std::string& url) mutable {
        jov::compat::ScopedObjCCall scope;
        Retained<NSString*> text(code == 0 ? [JOVConvert convertToOCString:&url]
                                           : nil);
        jov::compat::MainQueue::GetInstance()->Post(imbase::BindOnce(
            [](const BlockHolder<void(NSString*)>& callback,
               const Retained<NSString*>& url) { callback(url.get()); },
            std::move(holder), std::move(text)));
      });
}

// The URL of a resource: read from the record when it is fetched directly
// (flag 2), else asked of the core.
void GetUrl(JOVElem* record,
            int32_t download_flag,
            NSString* (*read)(JOVElem*),
            const im::DownloadParam& param,
            V2JOVUrlCallback callback) {
  if (!callback)
    return;
  if (download_flag == static_cast<int32_t>(im::DownloadFlag::kDirectDownload))
    PostStoredUrl(record, read, callback);
  else
    AskUrl(param, callback);
}

}  // namespace

@implementation V2JOVImage (Download)

- (void)downloadImage:(NSString*)path
             progress:(V2JOVDownloadProgress)progress
                 succ:(V2JOVSucc)succ
                 fail:(V2JOVFail)fail {
  JOVImage* image = [self getImage];
  im::DownloadParam param;
  NSString* url = image.url;
  if ([url hasPrefix:@"http://"])
    url = [NSString stringWithFormat:@"https://%@", [url substringFromIndex:7]];
  param.url = Native(url);
  param.uuid = Native(image.uuid);
  Download(param, path, progress, succ, fail);
}

@end

@implementation V2JOVSoundElem (Download)

- (void)getUrl:(V2JOVUrlCallback)urlCallBack {
  JOVSoundElem* record = RecordOf<JOVSoundElem>(self);
  GetUrl(
      record, record.downloadFlag,
      [](JOVElem* r) { return static_cast<JOVSoundElem*>(r).url; },
      Request(record.uuid, record.businessId, kDownloadSound), urlCallBack);
}

- (void)downloadSound:(NSString*)path
             progress:(V2JOVDownloadProgress)progress
                 succ:(V2JOVSucc)succ
                 fail:(V2JOVFail)fail {
  JOVSoundElem* record = RecordOf<JOVSoundElem>(self);
  im::DownloadParam param =
      Request(record.uuid, record.businessId, kDownloadSound);
  param.url = Native(record.url);
  param.download_flag = static_cast<im::DownloadFlag>(record.downloadFlag);
  Download(param, path, progress, succ, fail);
}

@end

@implementation V2JOVVideoElem (Download)

- (void)getVideoUrl:(V2JOVUrlCallback)urlCallBack {
  JOVVideoElem* record = RecordOf<JOVVideoElem>(self);
  GetUrl(
      record, record.videoDownloadFlag,
      [](JOVElem* r) { return static_cast<JOVVideoElem*>(r).videoURL; },
      Request(record.videoUUID, record.businessId, kDownloadVideo),
      urlCallBack);
}

- (void)getSnapshotUrl:(V2JOVUrlCallback)urlCallBack {
  JOVVideoElem* record = RecordOf<JOVVideoElem>(self);
  GetUrl(
      record, record.snapshotDownloadFlag,
      [](JOVElem* r) { return static_cast<JOVVideoElem*>(r).snapshotURL; },
      Request(record.snapshotUUID, record.businessId, kDownloadSnapshot),
      urlCallBack);
}

- (void)downloadVideo:(NSString*)path
             progress:(V2JOVDownloadProgress)progress
                 succ:(V2JOVSucc)succ
                 fail:(V2JOVFail)fail {
  JOVVideoElem* record = RecordOf<JOVVideoElem>(self);
  im::DownloadParam param =
      Request(record.videoUUID, record.businessId, kDownloadVideo);
  param.url = Native(record.videoURL);
  param.download_flag = static_cast<im::DownloadFlag>(record.videoDownloadFlag);
  Download(param, path, progress, succ, fail);
}

- (void)downloadSnapshot:(NSString*)path
                progress:(V2JOVDownloadProgress)progress
                    succ:(V2JOVSucc)succ
                    fail:(V2JOVFail)fail {
  JOVVideoElem* record = RecordOf<JOVVideoElem>(self);
  im::DownloadParam param =
      Request(record.snapshotUUID, record.businessId, kDownloadSnapshot);
  param.url = Native(record.snapshotURL);
  param.download_flag =
      static_cast<im::DownloadFlag>(record.snapshotDownloadFlag);
  Download(param, path, progress, succ, fail);
}

@end

@implementation V2JOVFileElem (Download)

- (void)getUrl:(V2JOVUrlCallback)urlCallBack {
  JOVFileElem* record = RecordOf<JOVFileElem>(self);
  GetUrl(
      record, record.downloadFlag,
      [](JOVElem* r) { return static_cast<JOVFileElem*>(r).url; },
      Request(record.uuid, record.businessId, kDownloadFile), urlCallBack);
}

- (void)downloadFile:(NSString*)path
            progress:(V2JOVDownloadProgress)progress
                succ:(V2JOVSucc)succ
                fail:(V2JOVFail)fail {
  JOVFileElem* record = RecordOf<JOVFileElem>(self);
  im::DownloadParam param =
      Request(record.uuid, record.businessId, kDownloadFile);
  param.url = Native(record.url);
  param.download_flag = static_cast<im::DownloadFlag>(record.downloadFlag);
  Download(param, path, progress, succ, fail);
}

@end

@implementation V2JOVMergerElem (Download)

- (void)downloadMergerMessage:(void (^)(NSArray<V2JOVMessage*>* msgs))succ
                         fail:(V2JOVFail)fail {
  JOVMergerElem* record = RecordOf<JOVMergerElem>(self);
  JOVMessage* message = record.message;
  if (record && !message) {
    // The merged message is gone: one around this element, by its key.
    message = [[[JOVMessage alloc] init] autorelease];
    [message setMessageKey:record.messageKey];
    message.elements = [NSMutableArray arrayWithObject:record];
  }
  std::unique_ptr<im::Message> native =
      [JOVConvert convertToNativeMessage:message];
  if (!native) {
    jov::FailNow(fail, im::common::ERR_INVALID_PARAMETERS,
                 @"message is invalid");
    return;
  }
  jov::Engine::Get()->DownloadRelayMessageList(
      std::move(native),
      jov::MakeCompletion<std::vector<std::unique_ptr<im::Message>>>(
          succ, fail, [](std::vector<std::unique_ptr<im::Message>> list) {
            NSMutableArray* messages =
                [NSMutableArray arrayWithCapacity:list.size()];
            for (const std::unique_ptr<im::Message>& item : list) {
              JOVMessage* converted =
                  [JOVConvert convertToOCMessage:item.get()];
              if (!converted)
                continue;
              [messages addObject:[[[V2JOVMessage alloc]
                                      initWithMessage:converted] autorelease]];
            }
            return messages;
          }));
}

@end
