/*
 * Builds a certificate authority in memory with mbedTLS and signs server certificates with it.
 * Create seeds the random generator, makes the authority's key and has Sign issue its own
 * certificate; IssueServerCertificate makes a new key per call and goes through the same Sign. The
 * generator, signing key, issuer name and serial counter live in Impl and are shared by these
 * calls. A failure in Sign or KeyPem surfaces as an empty PEM string, which the callers turn into
 * a null authority or an empty TestCertificate.
 */
#include "tests/support/test_certificates.h"

#include <arpa/inet.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#include <fstream>
#include <utility>

namespace jov_test {

namespace {

constexpr size_t kPemCapacity = 8192;

// A DER length.
void AppendLength(std::string* der, size_t length) {
  // Below 128 the length is its own byte; from there on, 0x80 plus the number of length bytes
  // comes first. So 9 gives 09, 200 gives 81 c8 and 300 gives 82 01 2c. At most two length bytes
  // are written, so values must stay below 65536.
  if (length < 0x80) {
    der->push_back(static_cast<char>(length));
  } else if (length < 0x100) {
    der->push_back(static_cast<char>(0x81));
    der->push_back(static_cast<char>(length));
  } else {
    der->push_back(static_cast<char>(0x82));
    der->push_back(static_cast<char>(length >> 8));
    der->push_back(static_cast<char>(length & 0xff));
  }
}

void AppendElement(std::string* der, uint8_t tag, const std::string& value) {
  der->push_back(static_cast<char>(tag));
  AppendLength(der, value.size());
  der->append(value);
}

// The value of a subjectAltName extension: a SEQUENCE of dNSName [2] and
// iPAddress [7] entries.
std::string SubjectAltNames(const std::vector<std::string>& dns_names,
                            const std::vector<std::string>& ip_addresses) {
  std::string names;
  for (const std::string& name : dns_names)
    AppendElement(&names, 0x82, name);
  for (const std::string& address : ip_addresses) {
    unsigned char bytes[16];
    // The address family decides how many bytes go in, 4 or 16, in network order as inet_pton
    // leaves them. Text that is neither adds no entry.
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
      AppendElement(&names, 0x87, std::string(bytes, bytes + 4));
    } else if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
      AppendElement(&names, 0x87, std::string(bytes, bytes + 16));
    }
  }
  std::string sequence;
  AppendElement(&sequence, 0x30, names);
  return sequence;
}

}  // namespace

// Holds the mbedTLS state at one heap address, because drbg keeps a pointer to entropy once
// seeded.
struct TestCertificateAuthority::Impl {
  Impl() {
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_pk_init(&key);
  }
  ~Impl() {
    mbedtls_pk_free(&key);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
  }

  // Must succeed before MakeKey or Sign, as both draw random numbers from drbg.
  bool Seed() {
    static const char kPersonal[] = "jov test certificates";
    return mbedtls_ctr_drbg_seed(
               &drbg, mbedtls_entropy_func, &entropy,
               reinterpret_cast<const unsigned char*>(kPersonal),
               sizeof(kPersonal)) == 0;
  }

  // The caller initialises |out| and frees it, also after a failure. The setup comes first because
  // it allocates the EC key pair that mbedtls_pk_ec hands to the generator.
  bool MakeKey(mbedtls_pk_context* out) {
    return mbedtls_pk_setup(out, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) ==
               0 &&
           mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(*out),
                               mbedtls_ctr_drbg_random, &drbg) == 0;
  }

  static std::string KeyPem(mbedtls_pk_context* pk) {
    unsigned char pem[kPemCapacity] = {};
    if (mbedtls_pk_write_key_pem(pk, pem, sizeof(pem)) != 0)
      return std::string();
    return reinterpret_cast<char*>(pem);
  }

  // Signs a certificate for |subject_key| with the authority's key.
  std::string Sign(mbedtls_pk_context* subject_key,
                   const std::string& subject,
                   bool is_ca,
                   const std::string& alt_names) {
    mbedtls_x509write_cert cert;
    mbedtls_x509write_crt_init(&cert);
    mbedtls_mpi serial;
    mbedtls_mpi_init(&serial);
    std::string pem;
    unsigned char buffer[kPemCapacity] = {};
    const int key_usage =
        is_ca
            ? MBEDTLS_X509_KU_KEY_CERT_SIGN | MBEDTLS_X509_KU_CRL_SIGN
            : MBEDTLS_X509_KU_DIGITAL_SIGNATURE | MBEDTLS_X509_KU_KEY_AGREEMENT;
    // Counts up before use, so that certificates of this issuer differ in serial: the authority's
    // own gets 1, the first server certificate 2.
    bool ok = mbedtls_mpi_lset(&serial, ++next_serial) == 0;
    mbedtls_x509write_crt_set_version(&cert, MBEDTLS_X509_CRT_VERSION_3);
    mbedtls_x509write_crt_set_md_alg(&cert, MBEDTLS_MD_SHA256);
    // cert keeps pointers to both keys, so they must live until the PEM is written. They are set
    // before the key identifiers below, which are hashed from them.
    mbedtls_x509write_crt_set_subject_key(&cert, subject_key);
    mbedtls_x509write_crt_set_issuer_key(&cert, &key);
    // The first failing step stops the chain and leaves pem empty. The -1 sets no limit on the
    // path length.
    ok = ok && mbedtls_x509write_crt_set_serial(&cert, &serial) == 0 &&
         mbedtls_x509write_crt_set_subject_name(&cert, subject.c_str()) == 0 &&
         mbedtls_x509write_crt_set_issuer_name(&cert, issuer_name.c_str()) ==
             0 &&
         mbedtls_x509write_crt_set_validity(&cert, "20200101000000",
                                            "20491231235959") == 0 &&
         mbedtls_x509write_crt_set_basic_constraints(&cert, is_ca ? 1 : 0,
                                                     -1) == 0 &&
         mbedtls_x509write_crt_set_key_usage(
             &cert, static_cast<unsigned int>(key_usage)) == 0 &&
         mbedtls_x509write_crt_set_subject_key_identifier(&cert) == 0 &&
         mbedtls_x509write_crt_set_authority_key_identifier(&cert) == 0;
    if (ok && !alt_names.empty()) {
      ok = mbedtls_x509write_crt_set_extension(
               &cert, MBEDTLS_OID_SUBJECT_ALT_NAME,
               MBEDTLS_OID_SIZE(MBEDTLS_OID_SUBJECT_ALT_NAME), 0,
               reinterpret_cast<const unsigned char*>(alt_names.data()),
               alt_names.size()) == 0;
    }
    if (ok && mbedtls_x509write_crt_pem(&cert, buffer, sizeof(buffer),
                                        mbedtls_ctr_drbg_random, &drbg) == 0) {
      pem = reinterpret_cast<char*>(buffer);
    }
    mbedtls_mpi_free(&serial);
    mbedtls_x509write_crt_free(&cert);
    return pem;
  }

  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_pk_context key;
  std::string issuer_name;
  int next_serial = 0;
};

// static
std::unique_ptr<TestCertificateAuthority> TestCertificateAuthority::Create(
    const std::string& common_name) {
  auto impl = std::make_unique<Impl>();
  if (!impl->Seed() || !impl->MakeKey(&impl->key))
    return nullptr;
  // Sign reads issuer_name, so it is set first. Passing the same name and key as subject makes the
  // certificate self-signed.
  impl->issuer_name = "CN=" + common_name + ",O=JOV tests";
  TestCertificate ca;
  ca.certificate_pem =
      impl->Sign(&impl->key, impl->issuer_name, true, std::string());
  ca.private_key_pem = Impl::KeyPem(&impl->key);
  if (ca.certificate_pem.empty() || ca.private_key_pem.empty())
    return nullptr;
  std::unique_ptr<TestCertificateAuthority> authority(
      new TestCertificateAuthority(std::move(impl)));
  authority->ca_ = std::move(ca);
  return authority;
}

TestCertificateAuthority::TestCertificateAuthority(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
TestCertificateAuthority::~TestCertificateAuthority() = default;

TestCertificate TestCertificateAuthority::IssueServerCertificate(
    const std::vector<std::string>& dns_names,
    const std::vector<std::string>& ip_addresses) {
  TestCertificate result;
  mbedtls_pk_context server_key;
  mbedtls_pk_init(&server_key);
  if (impl_->MakeKey(&server_key)) {
    const std::string subject =
        "CN=" + (dns_names.empty() ? std::string("server") : dns_names[0]) +
        ",O=JOV tests";
    result.certificate_pem = impl_->Sign(
        &server_key, subject, false, SubjectAltNames(dns_names, ip_addresses));
    result.private_key_pem = Impl::KeyPem(&server_key);
  }
  mbedtls_pk_free(&server_key);
  // A certificate is of no use without its key, so the caller gets both texts or neither.
  if (result.certificate_pem.empty() || result.private_key_pem.empty())
    return TestCertificate();
  return result;
}

bool TestCertificateAuthority::WriteCertificate(const std::string& path) const {
  return WriteTextFile(path, ca_.certificate_pem);
}

bool WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffered text, so a failed write shows in the stream state tested next, as
  // a failed open does.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace jov_test
