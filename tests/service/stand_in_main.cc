// The stand-in service as a program, for manual runs and the demonstration:
//   jov_stand_in [--port N] [--fixed-key HEX32] [--private-key HEX48]
//                [--secret TEXT] [--address-list IP:PORT[,IP:PORT...]]
// It listens on 127.0.0.1 (port 0, the default, picks a free port), prints
// the port and the key-exchange public key, logs users in (user signatures
// checked with the secret), converts ids, serves the server configuration,
// records offline push registrations, keeps groups, user profiles and
// friendships, carries messages and merged-forward lists between users,
// keeps their read positions and revokes, serves history and
// synchronisation fetches and the users' conversation lists, until SIGINT or
// SIGTERM: every side the tests use (FullStandIn). The address
// list is what its discovery endpoints (address-list service and HTTP-DNS,
// on a loopback HTTP port it prints) answer; without one they answer the
// service's own address. Upload signatures name objects on a loopback
// object-storage server, and big-data key requests name its big-data apply
// server (ports printed too).
//   jov_stand_in sign <user> [--app-id N] [--expire-seconds S] [--secret TEXT]
// prints a user signature that a service with the same secret accepts from
// a host initialised with application id N (1400000001 by default), and
// says on stderr which id it signed for.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/service/full_stand_in.h"
#include "tests/service/stand_in_discovery.h"

namespace {

void Usage() {
  fprintf(stderr,
          "usage: jov_stand_in [--port N] [--fixed-key HEX32] "
          "[--private-key HEX48] [--secret TEXT] "
          "[--address-list IP:PORT[,IP:PORT...]]\n"
          "       jov_stand_in sign <user> [--app-id N] "
          "[--expire-seconds S] [--secret TEXT]\n");
}

// "ip:port,ip:port"; IPv6 addresses in brackets ("[::1]:80").
bool ParseAddressList(const std::string& text,
                      std::vector<jov_stand_in::AddressEntry>* entries) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string item = text.substr(start, end - start);
    const size_t colon = item.rfind(':');
    if (colon == std::string::npos || colon == 0)
      return false;
    std::string ip = item.substr(0, colon);
    if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']')
      ip = ip.substr(1, ip.size() - 2);
    char* rest = nullptr;
    const long port = strtol(item.c_str() + colon + 1, &rest, 10);
    if (*rest || port <= 0 || port > 65535)
      return false;
    entries->push_back({ip, static_cast<uint16_t>(port)});
    start = end + 1;
  }
  return !entries->empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "sign") == 0)
    return jov_stand_in::RunSignCommand(
        std::vector<std::string>(argv + 2, argv + argc));
  jov_stand_in::FullStandIn::Options options;
  std::vector<jov_stand_in::AddressEntry> address_list;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--port") {
      const long port = strtol(value.c_str(), nullptr, 10);
      if (port < 0 || port > 65535) {
        Usage();
        return 2;
      }
      options.service.port = static_cast<uint16_t>(port);
    } else if (arg == "--fixed-key") {
      options.service.fixed_key = jov_stand_in::FromHex(value);
      if (options.service.fixed_key.size() != 16) {
        fprintf(stderr, "--fixed-key takes 32 hexadecimal digits\n");
        return 2;
      }
    } else if (arg == "--private-key") {
      options.service.private_key_hex = value;
    } else if (arg == "--address-list") {
      if (!ParseAddressList(value, &address_list)) {
        fprintf(stderr, "--address-list takes IP:PORT[,IP:PORT...]\n");
        return 2;
      }
    } else if (arg == "--secret") {
      options.login.secret = value;
    } else {
      Usage();
      return 2;
    }
  }

  // Signals are taken synchronously; the service thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  jov_stand_in::FullStandIn stand_in(options);
  if (!stand_in.Start()) {
    fprintf(stderr, "jov_stand_in: cannot start (port, key or endpoints)\n");
    return 1;
  }
  const jov_stand_in::StandInService& service = stand_in.service();
  printf("jov_stand_in listening on 127.0.0.1:%u\n", service.port());
  printf("server public key: %s\n", service.key_pair().PublicKeyHex().c_str());

  if (address_list.empty())
    address_list.push_back({"127.0.0.1", service.port()});
  jov_stand_in::StandInDiscovery discovery;
  std::vector<std::string> ips;
  for (const auto& entry : address_list)
    ips.push_back(entry.ip);
  discovery.SetAddressList(address_list);
  discovery.SetHttpDnsAnswer(ips);
  if (!discovery.Start()) {
    fprintf(stderr, "jov_stand_in: cannot start the discovery endpoints\n");
    return 1;
  }
  printf("address discovery on 127.0.0.1:%u\n", discovery.port());

  printf("object storage on 127.0.0.1:%u, big-data applies on 127.0.0.1:%u\n",
         stand_in.storage().port(), stand_in.big_data().port());
  fflush(stdout);

  int signal_number = 0;
  sigwait(&signals, &signal_number);
  discovery.Stop();
  stand_in.Stop();
  return 0;
}
