/*
 * Makes a throw-away PKI in memory: `generate` creates a self-signed EC P-256 CA and then a
 * "localhost" server certificate signed by the CA's key, and the PEM accessors serialize these
 * objects through memory BIOs. Every OpenSSL failure becomes a std::runtime_error prefixed "test
 * certificates: ". Each certificate's issuer name and extensions are set before it is signed,
 * because the signature covers them.
 */
#include "TestCertificates.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace quillvane::testing {
namespace {

// One day (86400 seconds).
constexpr long kValiditySeconds = 24L * 60 * 60;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("test certificates: ") + what); }

void check(int rc, const char* what) {
  // OpenSSL calls here return 1 on success and 0 or a negative value on failure.
  if (rc <= 0) fail(what);
}

PkeyPtr newKey() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("EC key generation");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // No configuration database is used, so extension values must not refer to config sections.
  X509V3_set_ctx_nodb(&ctx);
  // Passing the issuer lets values such as "keyid:always" read the issuer's key identifier; for
  // the CA, issuer and subject are the same certificate.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) fail("certificate extension");
  const int rc = X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so the local extension is freed whether or not adding succeeded.
  X509_EXTENSION_free(ext);
  check(rc, "adding an extension");
}

X509Ptr newCertificate(const char* commonName, EVP_PKEY* key) {
  X509Ptr cert(X509_new());
  if (!cert) fail("X509_new");
  // Version value 2 means X.509 v3, which is needed for the extensions added later.
  check(X509_set_version(cert.get(), 2), "version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial), "serial");
  // Clearing the top bit keeps the 128-bit serial positive, so its DER encoding needs no leading
  // zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  if (bn == nullptr || BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) == nullptr) fail("serial");
  BN_free(bn);
  // notBefore is 60 seconds in the past, so a client whose clock runs slightly behind still
  // accepts the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0),
        "subject");
  check(X509_set_pubkey(cert.get(), key), "public key");
  return cert;
}

std::string toPem(int (*write)(BIO*, const X509*), const X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(write(bio, cert), "PEM");
  char* data = nullptr;
  // The memory BIO's data is not NUL-terminated, so the string is built from the returned length.
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  return pem;
}

}  // namespace

TestCertificates TestCertificates::generate() {
  TestCertificates c;
  c.ca_key_ = newKey();
  c.ca_cert_ = newCertificate("Quillvane Test CA", c.ca_key_.get());
  // A self-signed CA is its own issuer.
  check(X509_set_issuer_name(c.ca_cert_.get(), X509_get_subject_name(c.ca_cert_.get())), "issuer");
  addExtension(c.ca_cert_.get(), c.ca_cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(c.ca_cert_.get(), c.ca_cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(c.ca_cert_.get(), c.ca_cert_.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(c.ca_cert_.get(), c.ca_key_.get(), EVP_sha256()), "signing the CA");

  c.server_key_ = newKey();
  c.server_cert_ = newCertificate("localhost", c.server_key_.get());
  // The issuer name must equal the CA's subject name, or chain building cannot link the server
  // certificate to the CA.
  check(X509_set_issuer_name(c.server_cert_.get(), X509_get_subject_name(c.ca_cert_.get())), "issuer");
  addExtension(c.server_cert_.get(), c.ca_cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(c.server_cert_.get(), c.ca_cert_.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(c.server_cert_.get(), c.ca_cert_.get(), NID_ext_key_usage, "serverAuth");
  addExtension(c.server_cert_.get(), c.ca_cert_.get(), NID_subject_alt_name,
               "DNS:localhost,IP:127.0.0.1");
  addExtension(c.server_cert_.get(), c.ca_cert_.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(c.server_cert_.get(), c.ca_key_.get(), EVP_sha256()), "signing the server certificate");
  return c;
}

std::string TestCertificates::caCertificatePem() const { return toPem(PEM_write_bio_X509, ca_cert_.get()); }

std::string TestCertificates::serverCertificatePem() const {
  return toPem(PEM_write_bio_X509, server_cert_.get());
}

std::string TestCertificates::serverKeyPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  // The null cipher and password arguments write the private key unencrypted.
  check(PEM_write_bio_PrivateKey(bio, server_key_.get(), nullptr, nullptr, 0, nullptr, nullptr), "key PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  return pem;
}

}  // namespace quillvane::testing
