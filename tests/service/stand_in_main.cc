// The stand-in service as a program, for manual runs and the demonstration:
//   jov_stand_in [--port N] [--fixed-key HEX32] [--private-key HEX48]
//                [--secret TEXT]
// It listens on 127.0.0.1 (port 0, the default, picks a free port), prints
// the port and the key-exchange public key, logs users in (user signatures
// checked with the secret) and serves until SIGINT or SIGTERM.
//   jov_stand_in sign <user> [--app-id N] [--expire-seconds S] [--secret TEXT]
// prints a user signature that a service with the same secret accepts.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/service/login_service.h"
#include "tests/service/server_key_pair.h"
#include "tests/service/stand_in_service.h"

namespace {

void Usage() {
  fprintf(stderr,
          "usage: jov_stand_in [--port N] [--fixed-key HEX32] "
          "[--private-key HEX48] [--secret TEXT]\n"
          "       jov_stand_in sign <user> [--app-id N] "
          "[--expire-seconds S] [--secret TEXT]\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "sign") == 0)
    return jov_stand_in::RunSignCommand(
        std::vector<std::string>(argv + 2, argv + argc));
  jov_stand_in::StandInService::Options options;
  jov_stand_in::LoginService::Options login_options;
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
      options.port = static_cast<uint16_t>(port);
    } else if (arg == "--fixed-key") {
      options.fixed_key = jov_stand_in::FromHex(value);
      if (options.fixed_key.size() != 16) {
        fprintf(stderr, "--fixed-key takes 32 hexadecimal digits\n");
        return 2;
      }
    } else if (arg == "--private-key") {
      options.private_key_hex = value;
    } else if (arg == "--secret") {
      login_options.secret = value;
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

  jov_stand_in::StandInService service(options);
  jov_stand_in::LoginService login(&service, login_options);
  if (!service.Start()) {
    fprintf(stderr, "jov_stand_in: cannot start (port or key)\n");
    return 1;
  }
  printf("jov_stand_in listening on 127.0.0.1:%u\n", service.port());
  printf("server public key: %s\n", service.key_pair().PublicKeyHex().c_str());
  fflush(stdout);

  int signal_number = 0;
  sigwait(&signals, &signal_number);
  service.Stop();
  return 0;
}
