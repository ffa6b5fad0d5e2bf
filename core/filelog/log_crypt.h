#ifndef CORE_FILELOG_LOG_CRYPT_H_
#define CORE_FILELOG_LOG_CRYPT_H_

#include <stddef.h>
#include <stdint.h>

// Framing of log blocks. A log file is a plain concatenation of blocks:
//
//   offset  size  field
//        0     1  magic: kMagicAsyncStart (compressed) or kMagicSyncStart
//        1     2  sequence number, little-endian; 0 for uncompressed blocks,
//                 else 1..65535 and back to 1
//        3     1  local hour when the block was started
//        4     1  local hour when the block was finished
//        5     4  payload length, little-endian
//        9     4  reserved, zero
//       13     n  payload
//   13 + n     1  tailer: kMagicEnd
//
// A compressed payload is a run of chunks, each a 2-byte little-endian
// length and that many bytes of one raw deflate stream, sync-flushed at the
// end of every chunk and never finished. An uncompressed payload is the text.
// Nothing is enciphered.
class YRCLogCrypt {
 public:
  static constexpr uint8_t kMagicSyncStart = 3;
  static constexpr uint8_t kMagicAsyncStart = 5;
  static constexpr uint8_t kMagicEnd = 0;
  static constexpr size_t kHeaderLen = 13;
  static constexpr size_t kTailerLen = 1;

  YRCLogCrypt();
  virtual ~YRCLogCrypt();
  YRCLogCrypt(const YRCLogCrypt&) = delete;
  YRCLogCrypt& operator=(const YRCLogCrypt&) = delete;

  static uint32_t GetHeaderLen() { return kHeaderLen; }
  static uint32_t GetTailerLen() { return kTailerLen; }

  // Writes a fresh header. A compressed block takes the next number of the
  // process-wide block counter.
  void SetHeaderInfo(char* header, bool compressed);
  void SetTailerInfo(char* at);

  // The payload length of the block at |data|, or 0 when |length| is too
  // short for a header or the magic is unknown.
  static uint32_t GetLogLen(const char* data, size_t length);
  static void UpdateLogLen(char* header, uint32_t added);
  static void UpdateLogHour(char* header);

  // Builds one uncompressed block of the first min(length, out_len - 14)
  // bytes of |data| in |out|, and sets |out_len| to the block's size. The
  // reserved header bytes are left as they are: pass zeroed memory.
  void CryptSyncLog(const char* data,
                    size_t length,
                    char* out,
                    size_t& out_len);
  // Moves one compressed chunk to |out| (the areas may overlap).
  void CryptAsyncLog(const char* data,
                     size_t length,
                     char* out,
                     size_t& out_len);

  // Recognises a block left in an area.
  bool Fix(const char* area,
           size_t length,
           bool& compressed,
           size_t& payload_len);

  // Sequence number of the block last framed or found.
  uint16_t seq() const { return seq_; }

 private:
  uint16_t seq_ = 0;
};

#endif  // CORE_FILELOG_LOG_CRYPT_H_
