// A throw-away certificate authority and one server certificate signed by it,
// made in memory for local TLS fixtures. The server certificate names
// "localhost" and 127.0.0.1; clients in tests trust the CA certificate only.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace quillvane::testing {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

class TestCertificates {
 public:
  // Generates a fresh CA and server certificate (EC P-256, valid for a day).
  // Throws std::runtime_error when OpenSSL fails.
  static TestCertificates generate();

  X509* serverCertificate() const { return server_cert_.get(); }
  EVP_PKEY* serverKey() const { return server_key_.get(); }
  std::string caCertificatePem() const;
  std::string serverCertificatePem() const;
  std::string serverKeyPem() const;

 private:
  PkeyPtr ca_key_;
  X509Ptr ca_cert_;
  PkeyPtr server_key_;
  X509Ptr server_cert_;
};

}  // namespace quillvane::testing
