// Certificates of the test node: generated on start (valid, expired or for
// another name) or read from PEM files, installed into its TLS context.
#pragma once

#include <string>

#include "quillvane/core/result.hpp"

struct ssl_ctx_st;

namespace quillvane::testnode {

enum class CertKind {
  SelfSigned,  // valid now, for the node's name
  Expired,     // validity ended yesterday
  WrongName,   // valid now, for a name nobody asks for
};

struct CertSource {
  CertKind kind = CertKind::SelfSigned;
  std::string name = "node.quillvane.test";  // subject CN and DNS SAN
  std::string cert_file;                     // PEM files win over generation
  std::string key_file;
};

// The name a WrongName certificate is made out to.
inline constexpr const char* kWrongCertName = "wrong-name.quillvane.invalid";

// Loads or generates the certificate and its key (EC P-256) into ctx.
Status install_certificate(ssl_ctx_st* ctx, const CertSource& source);

}  // namespace quillvane::testnode
