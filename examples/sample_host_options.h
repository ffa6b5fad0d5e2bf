#ifndef EXAMPLES_SAMPLE_HOST_OPTIONS_H_
#define EXAMPLES_SAMPLE_HOST_OPTIONS_H_

// The command line both sample hosts take, and their settings directory:
//
//   <program> [settings directory [server address:port]] [options]
//     --public-key HEX     the server's public key of the login key exchange
//     --login USER:SIG     logs USER in with the user signature SIG; may be
//                          given again to log in another user (or the same
//                          one) afterwards
//     --send-text USER:TEXT, --send-image USER:PATH, --send-file USER:PATH
//                          after the logins, sends USER a message of one
//                          text, image or file; may be given again, and the
//                          messages go in the order given (the C++ host)
//     --receive N          then waits up to 60 seconds for N messages,
//                          printing each and downloading the files they
//                          carry into the settings directory (the C++ host)
//     --reply TEXT         then answers the sender of the first of them
//                          (the C++ host)
//     --wait-kickout S     at the end, waits up to S seconds to be forced
//                          offline by a login elsewhere
//     --operations no      leaves out the operations tried after the logins

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace sample {

// One message to send: its kind ("text", "image" or "file"), its receiver
// and its text or file path.
struct Outgoing {
  std::string kind;
  std::string to;
  std::string content;
};

struct Options {
  std::string directory;
  // Empty without a server; else a numeric address and a port.
  std::string server_ip;
  uint16_t server_port = 0;
  std::string public_key;
  // User id and signature of each login, in order.
  std::vector<std::pair<std::string, std::string>> logins;
  std::vector<Outgoing> sends;
  int receive = 0;
  std::string reply;
  int wait_kickout_seconds = 0;
  bool operations = true;
};

// Reads the command line into |options|; false, after |print| said why, on
// a wrong one.
template <typename Print>
bool ParseOptions(int argc, char** argv, const Print& print, Options* options) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      positional.push_back(arg);
      continue;
    }
    if (i + 1 >= argc) {
      print("option " + arg + " wants a value");
      return false;
    }
    const std::string value = argv[++i];
    if (arg == "--public-key") {
      options->public_key = value;
    } else if (arg == "--login") {
      const size_t colon = value.find(':');
      if (colon == std::string::npos) {
        print("--login wants USER:SIG, got " + value);
        return false;
      }
      options->logins.emplace_back(value.substr(0, colon),
                                   value.substr(colon + 1));
    } else if (arg == "--send-text" || arg == "--send-image" ||
               arg == "--send-file") {
      const size_t colon = value.find(':');
      if (colon == std::string::npos) {
        print(arg + " wants USER:TEXT or USER:PATH, got " + value);
        return false;
      }
      options->sends.push_back({arg.substr(7), value.substr(0, colon),
                                value.substr(colon + 1)});
    } else if (arg == "--receive") {
      options->receive = std::atoi(value.c_str());
    } else if (arg == "--reply") {
      options->reply = value;
    } else if (arg == "--operations") {
      if (value != "yes" && value != "no") {
        print("--operations wants yes or no, got " + value);
        return false;
      }
      options->operations = value == "yes";
    } else if (arg == "--wait-kickout") {
      options->wait_kickout_seconds = std::atoi(value.c_str());
      if (options->wait_kickout_seconds <= 0) {
        print("--wait-kickout wants a number of seconds, got " + value);
        return false;
      }
    } else {
      print("unknown option " + arg);
      return false;
    }
  }
  if (positional.size() > 2) {
    print(std::string("usage: ") + argv[0] +
          " [settings directory [server address:port]] [--public-key HEX] "
          "[--login USER:SIG]... [--send-text USER:TEXT]... "
          "[--send-image USER:PATH]... [--send-file USER:PATH]... "
          "[--receive N] [--reply TEXT] [--wait-kickout S] [--operations no]");
    return false;
  }
  if (!positional.empty())
    options->directory = positional[0];
  if (positional.size() < 2)
    return true;

  // Anything but an address literal would leave the connection to the
  // built-in servers.
  const std::string& text = positional[1];
  const size_t colon = text.rfind(':');
  const std::string ip = text.substr(0, colon);
  const int port =
      colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 1);
  in6_addr address;
  const bool literal = inet_pton(AF_INET, ip.c_str(), &address) == 1 ||
                       inet_pton(AF_INET6, ip.c_str(), &address) == 1;
  if (!literal || port <= 0 || port > 65535) {
    print("server address wants an IP address and a port, got " + text);
    return false;
  }
  options->server_ip = ip;
  options->server_port = static_cast<uint16_t>(port);
  print("server: " + ip + " port " + std::to_string(port));
  return true;
}

// The settings directory given (made when missing), else a fresh one under
// /tmp named after |program|.
inline std::string SettingsDirectory(const std::string& given,
                                     const std::string& program) {
  if (!given.empty()) {
    mkdir(given.c_str(), 0700);
    return given;
  }
  std::string pattern = "/tmp/" + program + ".XXXXXX";
  const char* made = mkdtemp(pattern.data());
  return made ? made : "/tmp";
}

}  // namespace sample

#endif  // EXAMPLES_SAMPLE_HOST_OPTIONS_H_
