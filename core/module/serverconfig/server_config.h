#ifndef CORE_MODULE_SERVERCONFIG_SERVER_CONFIG_H_
#define CORE_MODULE_SERVERCONFIG_SERVER_CONFIG_H_

namespace im {

// Lets the service tune the library at run time: fetches the server
// configuration after a login and applies the configuration the service
// pushes. The engine owns one and calls it on the logic thread. It has no
// completions: its results are settings.
//
// The module is not part of the library yet: it fetches nothing and applies
// nothing. The operations are virtual so that tests can stand in for the
// module.
class ServerConfig {
 public:
  ServerConfig();
  ServerConfig(const ServerConfig&) = delete;
  ServerConfig& operator=(const ServerConfig&) = delete;
  virtual ~ServerConfig();

  // Start and stop listening to the service's configuration pushes.
  virtual void Init();
  virtual void Uninit();
  // Fetches the configuration unless the stored one is still valid.
  virtual void RequestServerConfig();
};

}  // namespace im

#endif  // CORE_MODULE_SERVERCONFIG_SERVER_CONFIG_H_
