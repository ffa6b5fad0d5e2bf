#ifndef CORE_MODULE_SERVERCONFIG_SERVER_CONFIG_H_
#define CORE_MODULE_SERVERCONFIG_SERVER_CONFIG_H_

#include <string>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"

namespace im {

// Lets the service tune the library at run time. After a login it fetches
// the versioned server configuration record ("pelix_config_mgr.
// fetch_configv2") unless the stored one is still valid, and takes the same
// record when the service pushes it ("pelix_config_mgr.push_config"); the
// record (version, text, expiry) is kept by SystemConfig. The control push
// ("ConfigPushSvc.SvrControlConf") sets SystemConfig items directly: log
// auto upload (and then asks the logger for an upload), quality-report
// timing, anycast use, the priority of pushed addresses and the freshness
// of cached group, member, chat room, user and friend information. An item
// the push leaves out keeps its setting.
//
// It has no completions: its results are settings and log lines. The
// engine owns one and calls it on the logic thread; replies and pushes are
// bound through its weak pointer. The operations are virtual so that tests
// can stand in for the module.
class ServerConfig : public imbase::SupportsWeakPtr<ServerConfig> {
 public:
  static constexpr char kFetchCommand[] = "pelix_config_mgr.fetch_configv2";
  static constexpr char kPushCommand[] = "pelix_config_mgr.push_config";
  static constexpr char kControlPushCommand[] = "ConfigPushSvc.SvrControlConf";

  ServerConfig();
  ServerConfig(const ServerConfig&) = delete;
  ServerConfig& operator=(const ServerConfig&) = delete;
  virtual ~ServerConfig();

  // Start and stop listening to the service's pushes (event 10002).
  virtual void Init();
  virtual void Uninit();
  // Fetches the configuration unless the stored one is still valid.
  virtual void RequestServerConfig();

  // A server push, as event 10002 delivers it.
  void OnReceiveS2CPacket(const std::string& command,
                          const basic::YRCopyOnWriteBuffer& body);
  // The fetch's completion, also given the pushed record.
  void HandleServerConfigResponse(int code,
                                  const std::string& message,
                                  const basic::YRCopyOnWriteBuffer& body);
  // The control push.
  void HandleServerConfigPushed(const basic::YRCopyOnWriteBuffer& body);

 private:
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace im

#endif  // CORE_MODULE_SERVERCONFIG_SERVER_CONFIG_H_
