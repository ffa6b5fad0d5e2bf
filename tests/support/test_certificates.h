#ifndef TESTS_SUPPORT_TEST_CERTIFICATES_H_
#define TESTS_SUPPORT_TEST_CERTIFICATES_H_

#include <memory>
#include <string>
#include <vector>

namespace jov_test {

// A certificate with its private key, both PEM.
struct TestCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

// A certificate authority made at run time (P-256 keys, SHA-256
// signatures), which issues server certificates for loopback servers. Tests
// trust its certificate through the client's extra CA file; a second
// authority stands for one nobody trusts.
class TestCertificateAuthority {
 public:
  // Null when the key or the certificate cannot be made.
  static std::unique_ptr<TestCertificateAuthority> Create(
      const std::string& common_name = "JOV Test CA");

  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const std::string& certificate_pem() const { return ca_.certificate_pem; }

  // A server certificate for the given DNS names and IPv4 or IPv6 literals
  // (its subject alternative names), signed by this authority. Empty PEM
  // texts when it cannot be made.
  TestCertificate IssueServerCertificate(
      const std::vector<std::string>& dns_names = {"localhost"},
      const std::vector<std::string>& ip_addresses = {"127.0.0.1"});

  // Writes the authority's certificate to |path|; false on failure.
  bool WriteCertificate(const std::string& path) const;

 private:
  struct Impl;
  explicit TestCertificateAuthority(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
  TestCertificate ca_;
};

// Writes |text| to |path|, replacing it; false on failure.
bool WriteTextFile(const std::string& path, const std::string& text);

}  // namespace jov_test

#endif  // TESTS_SUPPORT_TEST_CERTIFICATES_H_
