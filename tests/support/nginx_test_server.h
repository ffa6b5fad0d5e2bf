#ifndef TESTS_SUPPORT_NGINX_TEST_SERVER_H_
#define TESTS_SUPPORT_NGINX_TEST_SERVER_H_

#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "tests/support/test_certificates.h"

namespace jov_test {

// A real web server for interoperability tests: Debian's nginx, started by
// the test in the foreground (a master and one worker) on two loopback ports of
// the system's choosing (HTTP and HTTPS with a test-made certificate). It
// serves the files under docroot() and stores PUT bodies under docroot() +
// "/upload/". Everything it writes stays in a directory of its own, removed by
// Stop().
//
// The ports are bound here and handed to nginx as inherited sockets, so no
// other process can take them between choosing and listening.
class NginxTestServer {
 public:
  NginxTestServer();
  ~NginxTestServer();
  NginxTestServer(const NginxTestServer&) = delete;
  NginxTestServer& operator=(const NginxTestServer&) = delete;

  // Starts nginx and waits until it answers; false with error() when nginx
  // is missing or cannot start.
  bool Start(const TestCertificate& identity);
  // Ends the nginx this object started (its master, which ends its worker)
  // and removes its directory.
  void Stop();

  const std::string& error() const { return error_; }
  const std::string& docroot() const { return docroot_; }
  std::string HttpUrl(const std::string& path) const;
  std::string HttpsUrl(const std::string& path) const;

  // The nginx program used: $JOV_NGINX when set, else /usr/sbin/nginx.
  static std::string Program();

 private:
  bool Fail(const std::string& what);
  // A raw GET of "/" that returns once nginx answered.
  bool Probe();

  std::string directory_;
  std::string docroot_;
  std::string error_;
  uint16_t http_port_ = 0;
  uint16_t https_port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace jov_test

#endif  // TESTS_SUPPORT_NGINX_TEST_SERVER_H_
