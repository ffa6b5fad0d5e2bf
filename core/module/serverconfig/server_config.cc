#include "core/module/serverconfig/server_config.h"

namespace im {

ServerConfig::ServerConfig() = default;

ServerConfig::~ServerConfig() = default;

void ServerConfig::Init() {}

void ServerConfig::Uninit() {}

void ServerConfig::RequestServerConfig() {}

}  // namespace im
