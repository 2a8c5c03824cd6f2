/*
 * Puts a certificate and private key into an OpenSSL server context, either loaded from PEM files
 * or freshly generated. install_certificate chooses the path; generation makes an EC P-256 key and
 * a self-signed certificate that is valid, already expired, or issued to a fixed wrong name, via
 * make_certificate and add_subject_alt_name. Every OpenSSL failure is turned into an Error by
 * openssl_error.
 */
#include "node_cert.hpp"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace quillvane::testnode {
namespace {

// Deleters for unique_ptr, so each early return frees the OpenSSL objects it owns.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, ExtFree>;

// Seconds in a day, the unit X509_gmtime_adj offsets are given in.
constexpr long kDay = 24L * 60 * 60;

// Reports only the oldest queued error code, then clears the queue so a later failure does not
// pick up a stale entry.
Error openssl_error(const std::string& what) {
  const unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return Error(text).context(what);
}

Status add_subject_alt_name(X509* cert, const std::string& name) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are the same certificate, as it is self-signed.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  const std::string value = "DNS:" + name;
  // X509_add_ext stores its own copy, so ExtPtr still frees this one on every path.
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, value.c_str()));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return openssl_error("subjectAltName");
  return {};
}

Result<X509Ptr> make_certificate(EVP_PKEY* key, const std::string& name, long not_before, long not_after) {
  X509Ptr cert(X509_new());
  if (!cert) return openssl_error("X509_new");
  // The value 2 means X.509 v3, the version that carries extensions such as subjectAltName.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Offsets are seconds relative to the current time.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), not_before);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  // Issuer equals subject, and the signature below uses the certificate's own key.
  X509_set_issuer_name(cert.get(), subject);
  if (auto status = add_subject_alt_name(cert.get(), name); !status) return std::move(status).error();
  if (X509_sign(cert.get(), key, EVP_sha256()) == 0) return openssl_error("X509_sign");
  return cert;
}

Status install_generated(SSL_CTX* ctx, const CertSource& source) {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return openssl_error("EC key generation");
  auto name = source.kind == CertKind::WrongName ? std::string(kWrongCertName) : source.name;
  const bool expired = source.kind == CertKind::Expired;
  // Example: Expired gives not-before 10 days ago and not-after 1 day ago; the other kinds give 1
  // day ago to 30 days ahead.
  auto cert = make_certificate(key.get(), name, expired ? -10 * kDay : -kDay, expired ? -kDay : 30 * kDay);
  if (!cert) return std::move(cert).error();
  // The context takes its own reference, so freeing cert on return leaves it installed.
  if (SSL_CTX_use_certificate(ctx, cert->get()) != 1) return openssl_error("use certificate");
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) return openssl_error("use private key");
  return {};
}

}  // namespace

Status install_certificate(ssl_ctx_st* ctx, const CertSource& source) {
  // With no certificate file the generated path is used; with one, kind and name are ignored.
  if (source.cert_file.empty()) return install_generated(ctx, source);
  // An empty key path reads the key from the certificate file, for a PEM holding both.
  const auto& key_file = source.key_file.empty() ? source.cert_file : source.key_file;
  if (SSL_CTX_use_certificate_chain_file(ctx, source.cert_file.c_str()) != 1) {
    return openssl_error("certificate file " + source.cert_file);
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return openssl_error("key file " + key_file);
  }
  return {};
}

}  // namespace quillvane::testnode
