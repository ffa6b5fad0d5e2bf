#ifndef EXAMPLES_SAMPLE_HOST_OPTIONS_H_
#define EXAMPLES_SAMPLE_HOST_OPTIONS_H_

// The command line both sample hosts take, and their settings directory:
//
//   <program> [settings directory [server address:port]] [options]
//     -h, --help           prints the usage and exits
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
//
// Exit status: 0 when everything asked for was done; 1 when a login failed,
// the library could not be initialised, or a message or the forced offline
// awaited did not come; 2 on a wrong command line.
//
// Without a settings directory the host works in a temporary one, which it
// removes at the end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace sample {

// The text -h and --help print, and a wrong command line after its error.
inline std::string Usage(const std::string& program) {
  return "usage: " + program +
         " [settings directory [server address:port]] [options]\n"
         "  settings directory     made when missing; without one a temporary\n"
         "                         folder is used and removed at the end\n"
         "  server address:port    the service; without one no connection is\n"
         "                         made\n"
         "  --public-key HEX       the server's public key of the login key\n"
         "                         exchange\n"
         "  --login USER:SIG       logs USER in with the user signature SIG;\n"
         "                         may be given again\n"
         "  --send-text USER:TEXT, --send-image USER:PATH,\n"
         "  --send-file USER:PATH  sends USER a message (the C++ host)\n"
         "  --receive N            waits up to 60 s for N messages (the C++\n"
         "                         host)\n"
         "  --reply TEXT           answers the sender of the first of them\n"
         "                         (the C++ host)\n"
         "  --wait-kickout S       at the end, waits up to S seconds to be\n"
         "                         forced offline by a login elsewhere\n"
         "  --operations no        leaves out the operations tried after the\n"
         "                         logins\n"
         "  -h, --help             prints this text\n"
         "exit status: 0 when everything asked for was done; 1 when a login\n"
         "failed, the library could not be initialised, or a message or the\n"
         "forced offline awaited did not come; 2 on a wrong command line\n";
}

// One message to send: its kind ("text", "image" or "file"), its receiver
// and its text or file path.
struct Outgoing {
  std::string kind;
  std::string to;
  std::string content;
};

struct Options {
  // -h or --help: print the usage and do nothing else.
  bool help = false;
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

// Reads |text| as a whole decimal number from 0 to 1,000,000 into |value|;
// false on anything else ("abc", "3x", "-1", "").
inline bool ParseCount(const std::string& text, int* value) {
  int parsed = 0;
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, parsed);
  if (text.empty() || error != std::errc() || rest != end || parsed < 0 ||
      parsed > 1000000) {
    return false;
  }
  *value = parsed;
  return true;
}

// The options given that only the C++ host acts on, named as on the command
// line and joined by ", "; empty when none was given.
inline std::string CppHostOnlyOptionsGiven(const Options& options) {
  std::string names;
  auto add = [&names](const char* name) {
    names += names.empty() ? name : std::string(", ") + name;
  };
  if (!options.sends.empty())
    add("--send-text/--send-image/--send-file");
  if (options.receive > 0)
    add("--receive");
  if (!options.reply.empty())
    add("--reply");
  return names;
}

// Reads the command line into |options|; false, after |print| said why, on
// a wrong one.
template <typename Print>
bool ParseOptions(int argc, char** argv, const Print& print, Options* options) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      options->help = true;
      return true;
    }
    if (arg.empty() || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg.rfind("--", 0) != 0) {
      print("unknown option " + arg);
      return false;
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
      if (!ParseCount(value, &options->receive)) {
        print("--receive wants a number of messages, got " + value);
        return false;
      }
    } else if (arg == "--reply") {
      options->reply = value;
    } else if (arg == "--operations") {
      if (value != "yes" && value != "no") {
        print("--operations wants yes or no, got " + value);
        return false;
      }
      options->operations = value == "yes";
    } else if (arg == "--wait-kickout") {
      if (!ParseCount(value, &options->wait_kickout_seconds) ||
          options->wait_kickout_seconds <= 0) {
        print("--wait-kickout wants a number of seconds, got " + value);
        return false;
      }
    } else {
      print("unknown option " + arg);
      return false;
    }
  }
  if (positional.size() > 2) {
    print("too many arguments");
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
  int port = 0;
  if (colon != std::string::npos && !ParseCount(text.substr(colon + 1), &port))
    port = 0;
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
// /tmp named after |program|, which |temporary| then tells; empty when none
// could be made.
inline std::string SettingsDirectory(const std::string& given,
                                     const std::string& program,
                                     bool* temporary) {
  *temporary = false;
  if (!given.empty()) {
    mkdir(given.c_str(), 0700);
    return given;
  }
  std::string pattern = "/tmp/" + program + ".XXXXXX";
  if (!mkdtemp(pattern.data()))
    return std::string();
  *temporary = true;
  return pattern;
}

// Removes the temporary settings directory and all in it.
template <typename Print>
void RemoveTemporaryDirectory(const std::string& directory,
                              const Print& print) {
  std::error_code error;
  std::filesystem::remove_all(directory, error);
  if (error)
    print("could not remove " + directory + ": " + error.message());
}

}  // namespace sample

#endif  // EXAMPLES_SAMPLE_HOST_OPTIONS_H_
