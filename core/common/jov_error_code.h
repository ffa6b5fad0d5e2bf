#ifndef CORE_COMMON_JOV_ERROR_CODE_H_
#define CORE_COMMON_JOV_ERROR_CODE_H_

namespace im {
namespace common {

// The library's own error codes. Every asynchronous operation ends in exactly
// one completion carrying one of these (0 is success) with a message text.
// Network errors of the socket layer (imnet::Error) are negative and distinct;
// they are converted with util::ConvertSocketErrorCode. Codes the service
// sends back are passed on unchanged and are not listed here.
//
// The values are part of the library's contract with its hosts: never
// renumber one. Add new codes where their range puts them.
enum JOVErrorCode : int {
  ERR_SUCC = 0,

  // Requests and parameters.
  ERR_DECODE_RESPONSE_FAILED = 6001,
  ERR_ENCODE_REQUEST_FAILED = 6002,
  ERR_INVALID_CONVERSATION = 6004,
  ERR_FILE_TRANS_UPLOAD_FAILED = 6008,
  ERR_HTTP_REQUEST_REFUSED = 6010,
  // The same value: an answer that should be JSON is not.
  ERR_PARSE_RESPONSE_FAILED = 6010,
  ERR_CONVERT_USER_ID_FAILED = 6011,
  ERR_SDK_NOT_INITIALIZED = 6013,
  ERR_NOT_LOGIN = 6014,
  ERR_LAST_REQUEST_RUNNING = 6015,
  ERR_INVALID_PARAMETERS = 6017,
  ERR_FILE_MD5_FAILED = 6022,
  ERR_KICKED_OFF_BY_OTHER = 6208,
  ERR_PENDING_REQUEST_ABORTED = 6222,

  // Local state and storage.
  ERR_INVALID_TINY_ID = 7002,
  // None of the user ids an operation names could be converted.
  ERR_ID_CONVERT_FAILED = 7003,
  ERR_FILE_SIZE_LIMIT = 7005,
  ERR_FILE_INVALID = 7006,
  ERR_INTERFACE_FREQUENCY_LIMIT = 7008,
  ERR_REQUEST_INTERRUPTED = 7009,
  ERR_DATABASE_FAILED = 7010,
  ERR_NOT_FOUND = 7011,
  ERR_INTERNAL_ERROR = 7012,

  // Messages and signaling.
  ERR_NOT_THIS_MESSAGE = 8002,
  ERR_FILE_IMAGE_INFO_FAILED = 8003,
  // A merged-forward list nested too deep to be opened.
  ERR_MERGER_MESSAGE_LAYERS_OVER_LIMIT = 8005,
  ERR_INVITATION_INVALID = 8010,
  ERR_INVITATION_NOT_BY_SELF = 8011,
  ERR_SIGNALING_ALREADY_EXISTS = 8012,
  // A cancel named no message that is still being prepared for sending.
  ERR_INVALID_MESSAGE_ID = 8020,
  // The send ended before its request went out: cancelled, or replaced by a
  // later send of the same message.
  ERR_MESSAGE_CANCELLED = 8021,
  ERR_API_FREQUENCY_LIMIT = 8511,

  // Transport.
  ERR_PACKET_ENCODE_FAILED = 9501,
  ERR_PING_DECODE_FAILED = 9502,
  ERR_REQUEST_QUEUE_FULL = 9507,
  ERR_SOCKET_ERROR = 9508,
  ERR_SOCKET_CONNECT_TIMEOUT = 9510,
  ERR_SOCKET_CONNECTION_REFUSED = 9511,
  ERR_SOCKET_ADDRESS_UNREACHABLE = 9512,
  ERR_SOCKET_NO_BUFFER_SPACE = 9513,
  ERR_SOCKET_NOT_CONNECTED = 9515,
  ERR_SOCKET_ADDRESS_INVALID = 9516,
  ERR_SOCKET_CONNECTION_RESET = 9517,
  ERR_WAIT_SEND_TIMEOUT = 9519,
  ERR_WAIT_ACK_TIMEOUT = 9520,
  ERR_WAIT_SEND_REMAINING_TIMEOUT = 9521,
  ERR_PACKET_TOO_LARGE = 9522,
  ERR_WAIT_SEND_TIMEOUT_NO_NETWORK = 9523,
  ERR_WAIT_ACK_TIMEOUT_NO_NETWORK = 9524,
  ERR_WAIT_SEND_REMAINING_TIMEOUT_NO_NETWORK = 9525,
  ERR_PACKET_UNCOMPRESS_FAILED = 9526,

  // Profiles: no requested user could be named to the service.
  ERR_GET_TINY_ID_FAILED = 70107,
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_JOV_ERROR_CODE_H_
