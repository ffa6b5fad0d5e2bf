#ifndef CORE_FILELOG_LOG_BUFFER_H_
#define CORE_FILELOG_LOG_BUFFER_H_

#include <stddef.h>
#include <zlib.h>

#include "core/filelog/auto_buffer.h"
#include "core/filelog/log_crypt.h"
#include "core/filelog/ptr_buffer.h"

// Packs lines into one block (log_crypt.h) inside a fixed area of memory that
// it does not own; the appender gives it a memory-mapped file, so the open
// block survives a crash. The area holds no block (length 0) or one block: a
// header followed by the payload written so far. Not locked; the appender
// serialises every use.
class YRCLogBuffer {
 public:
  // Views |size| bytes at |area| and takes over a block left there, if any:
  // the compression flag then becomes that of the block found.
  YRCLogBuffer(void* area, size_t size, bool compressed);
  ~YRCLogBuffer();
  YRCLogBuffer(const YRCLogBuffer&) = delete;
  YRCLogBuffer& operator=(const YRCLogBuffer&) = delete;

  // Appends one line to the open block, starting a block first when the area
  // is empty. False for a null or empty line, a line that does not fit, or
  // a deflate failure; the line is then not in the block.
  bool Write(const void* data, size_t length);

  // Ends the open block, appends it whole (header, payload, tailer) to |out|
  // when its payload is not empty, and empties the area.
  void Flush(YRCAutoBuffer& out);

  YRCPtrBuffer& GetData() { return buff_; }
  bool compressed() const { return is_compress_; }

  // Packs |data| as one uncompressed block into |out| (zeroed by the
  // caller); |out_len| is the room on entry and the block size on return.
  static bool Write(const void* data,
                    size_t length,
                    void* out,
                    size_t& out_len);

  // Shared framing object; holds the sequence number of the last block.
  static YRCLogCrypt* const s_log_crypt;

 private:
  bool Reset();
  void Fix();
  void FlushBlock(YRCAutoBuffer& out);
  void Clear();
  void EndStream();

  YRCPtrBuffer buff_;
  bool is_compress_;
  z_stream cstream_;
  bool stream_open_ = false;
  // Set when deflate consumed a line whose output could not be stored: the
  // stream no longer matches the block, so no further chunk may join it.
  bool stream_broken_ = false;
};

#endif  // CORE_FILELOG_LOG_BUFFER_H_
