#ifndef CORE_COMMON_DATAREPORT_DATA_REPORT_LOGIC_H_
#define CORE_COMMON_DATAREPORT_DATA_REPORT_LOGIC_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/scoped_refptr.h"
#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/datareport/data_report_codec.h"
#include "core/common/datareport/report_data.h"
#include "core/common/http/http_client.h"
#include "core/common/http/http_headers.h"
#include "core/common/util/ordered_file_writer.h"

namespace im {
namespace common {

// The uploader of the reports. It gathers records into a batch, posts the
// batch 5 s after its last record, one request at a time, to the statistics
// endpoint, and keeps what an upload did not deliver: in memory, for the
// next upload, and in the cache file "<init path>/pelix_report" (0600), from
// which the next start reads it back. Only an HTTP 200 deletes the file.
// The file is written and synced, or deleted, on a thread of its own, never
// on the logic thread.
//
// Bounds: a batch waits at most 60 s after its first record, however often
// records come; a batch holds at most 1000 events and 300 quality records
// (later ones are dropped until it is sent); after a failed upload at most
// the 100 oldest events and 50 oldest quality records are kept.
//
// Used on the logic thread only; the timer and the HTTP answer run there.
class DataReportLogic {
 public:
  static constexpr int64_t kUploadDelayMs = 5000;
  static constexpr int64_t kMaxBatchDelayMs = 60 * 1000;
  static constexpr size_t kMaxPendingEvents = 1000;
  static constexpr size_t kMaxPendingQualities = 300;
  static constexpr size_t kMaxCachedEvents = 100;
  static constexpr size_t kMaxCachedQualities = 50;
  // A larger cache file is not read: the kept records never come near it.
  static constexpr int64_t kMaxCacheFileBytes = 16 * 1024 * 1024;
  static constexpr char kCacheFileName[] = "pelix_report";
  static constexpr char kReportPath[] = "/v4/imopenstat/im_native_sdk_report";

  // |clock| (not owned; null for the real clock) is what the upload timer
  // reads. Without |http_client| the client runs over the platform
  // transport. Reads the cache file when the init path is known, otherwise
  // at the first upload after it is.
  explicit DataReportLogic(const imbase::TickClock* clock = nullptr,
                           std::unique_ptr<HttpClient> http_client = nullptr);
  DataReportLogic(const DataReportLogic&) = delete;
  DataReportLogic& operator=(const DataReportLogic&) = delete;
  virtual ~DataReportLogic();

  // Add records to the batch and (re)start the 5 s wait.
  void SendEventData(scoped_refptr<EventData> data);
  void SendQualityData(std::vector<scoped_refptr<QualityData>> data);
  // Stops the wait; the batch stays until the next record restarts it.
  void CancelSend();

  // "<init path>/pelix_report"; empty while the init path is not known.
  static std::string GetCacheFilePath();
  // The endpoint for the server setting |server| ("https://host[:port]"):
  // the report path and "?sdkappid=" with the application id. Empty when
  // reports may not go there: only https, or plain http to a loopback host,
  // and nothing but a scheme, a host and a port.
  static std::string BuildReportUrl(const std::string& server,
                                    uint32_t sdk_app_id);

  // ---- Seams for tests ----
  // Runs after each upload's answer was handled, with its code.
  void SetUploadObserverForTesting(imbase::RepeatingCallback<void(int)> cb) {
    upload_observer_ = std::move(cb);
  }
  // Uploads now, as the timer would.
  void SendDataToServerForTesting() { SendDataToServer(); }
  bool IsUploadScheduledForTesting() const { return upload_timer_.IsRunning(); }
  bool IsUploadInFlightForTesting() const { return is_uploading_; }
  const std::vector<scoped_refptr<EventData>>& pending_events() const {
    return pending_events_;
  }
  const std::vector<scoped_refptr<QualityData>>& pending_qualities() const {
    return pending_qualities_;
  }
  const std::vector<scoped_refptr<EventData>>& sending_events() const {
    return sending_events_;
  }
  const std::vector<scoped_refptr<QualityData>>& sending_qualities() const {
    return sending_qualities_;
  }

 private:
  void DelaySendDataToServer();
  void SendDataToServer();
  void OnHttpResponse(int code,
                      const HttpHeaders& headers,
                      std::unique_ptr<basic::YRCopyOnWriteBuffer> body);
  void SaveReportData();
  void LoadDataFromFile();
  imbase::TimeTicks Now() const;

  imbase::OneShotTimer upload_timer_;
  bool is_uploading_ = false;
  std::shared_ptr<DataReportCodec> codec_;
  // Gathered since the last upload started.
  std::vector<scoped_refptr<EventData>> pending_events_;
  std::vector<scoped_refptr<QualityData>> pending_qualities_;
  // What the next upload sends after the pending records: what the last one
  // did not deliver, or what the cache file held.
  std::vector<scoped_refptr<EventData>> sending_events_;
  std::vector<scoped_refptr<QualityData>> sending_qualities_;

  const imbase::TickClock* const clock_;
  // When the wait for the current batch began.
  imbase::TimeTicks batch_start_;
  bool cache_loaded_ = false;
  // Writes and removals of the cache file, off the logic thread and in the
  // order they were asked for.
  const std::shared_ptr<util::OrderedFileWriter> cache_writer_ =
      std::make_shared<util::OrderedFileWriter>();
  // The batch was full and a record was dropped; logged once per batch.
  bool batch_full_logged_ = false;
  // "no report server set" was logged (once a process).
  bool unset_server_logged_ = false;
  imbase::RepeatingCallback<void(int)> upload_observer_;

  // Last, so that it goes first: its answer is dropped before the rest.
  std::unique_ptr<HttpClient> http_client_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_DATAREPORT_DATA_REPORT_LOGIC_H_
