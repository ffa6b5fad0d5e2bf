#ifndef PLATFORM_IOS_SRC_V2JOV_ELEM_DOWNLOAD_H_
#define PLATFORM_IOS_SRC_V2JOV_ELEM_DOWNLOAD_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#import "platform/ios/src/v2jov_elem.h"
#import "platform/ios/src/v2jov_manager.h"

// Fetching the media of a received message. The URL getters only find out
// where a resource can be fetched: the callback gets the URL, or nil when
// it cannot be had. The downloads save a resource into a file at |path|: a
// file already there is replaced on success and kept after a failure. Every
// block runs on the main queue (progress calls before the one success or
// failure); a nil block is not called.

@class V2JOVMessage;

// Bytes received so far, and in total.
typedef void (^V2JOVDownloadProgress)(int64_t curSize, int64_t totalSize);
typedef void (^V2JOVUrlCallback)(NSString* url);

@interface V2JOVImage (Download)
// An "http://" URL is fetched as "https://".
- (void)downloadImage:(NSString*)path
             progress:(V2JOVDownloadProgress)progress
                 succ:(V2JOVSucc)succ
                 fail:(V2JOVFail)fail;
@end

@interface V2JOVSoundElem (Download)
- (void)getUrl:(V2JOVUrlCallback)urlCallBack;
- (void)downloadSound:(NSString*)path
             progress:(V2JOVDownloadProgress)progress
                 succ:(V2JOVSucc)succ
                 fail:(V2JOVFail)fail;
@end

@interface V2JOVVideoElem (Download)
- (void)getVideoUrl:(V2JOVUrlCallback)urlCallBack;
- (void)getSnapshotUrl:(V2JOVUrlCallback)urlCallBack;
- (void)downloadVideo:(NSString*)path
             progress:(V2JOVDownloadProgress)progress
                 succ:(V2JOVSucc)succ
                 fail:(V2JOVFail)fail;
- (void)downloadSnapshot:(NSString*)path
                progress:(V2JOVDownloadProgress)progress
                    succ:(V2JOVSucc)succ
                    fail:(V2JOVFail)fail;
@end

@interface V2JOVFileElem (Download)
- (void)getUrl:(V2JOVUrlCallback)urlCallBack;
- (void)downloadFile:(NSString*)path
            progress:(V2JOVDownloadProgress)progress
                succ:(V2JOVSucc)succ
                fail:(V2JOVFail)fail;
@end

@interface V2JOVMergerElem (Download)
// The merged messages, in order; also when the merged message itself is
// gone.
- (void)downloadMergerMessage:(void (^)(NSArray<V2JOVMessage*>* msgs))succ
                         fail:(V2JOVFail)fail;
@end

#endif  // PLATFORM_IOS_SRC_V2JOV_ELEM_DOWNLOAD_H_
