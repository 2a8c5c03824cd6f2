/*
 * Parses the test node's command line into NodeOptions with CLI11, then checks the options whose
 * values come from a fixed set, decodes hex text into bytes, and turns the chosen words into enums
 * and a packet type byte. Any failure ends with an exit status in place of options.
 * check_listen_address_allowed decides separately whether a listen host may be used, by comparing
 * network namespace inodes.
 */
#include "node_options.hpp"

// GCC 12 at -O2 sees a null dereference inside CLI11's name splitting that
// cannot happen; the warning is silenced for this file only.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <asio/ip/address.hpp>
#include <cstdio>
#include <filesystem>
#include <variant>

namespace quillvane::testnode {
namespace {

// Example: "0aFF" gives {0x0a, 0xff}; an empty string gives an empty vector, and an odd length or
// any non-hex character is rejected.
Result<std::vector<std::uint8_t>> decode_hex(const std::string& text) {
  if (text.size() % 2 != 0) return Error("odd number of hex digits");
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    for (std::size_t j = i; j < i + 2; ++j) {
      const char c = text[j];
      unsigned digit = 0;
      if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
      else return Error("not a hex digit: " + std::string(1, c));
      // Each pair of digits becomes one byte, high digit first.
      value = value * 16 + digit;
    }
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

// Two paths naming the same network namespace show the same inode; only st_ino is compared.
std::optional<ino_t> netns_inode(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return std::nullopt;
  return st.st_ino;
}

}  // namespace

Status check_listen_address_allowed(const std::string& host) {
  std::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return Error("not an IP address: " + host);
  // A loopback address is accepted without looking at namespaces.
  if (address.is_loopback()) return {};
  // A namespace of its own: one made with `ip netns add` (named under
  // /run/netns), or any other than PID 1's where that one can be read.
  const auto own = netns_inode("/proc/self/ns/net");
  if (own) {
    std::error_code dir_error;
    // dir_error absorbs a missing /run/netns, which then simply yields no entries.
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", dir_error)) {
      if (netns_inode(entry.path().c_str()) == own) return {};
    }
    // If PID 1's namespace cannot be read, only a match under /run/netns allows the address.
    const auto init = netns_inode("/proc/1/ns/net");
    if (init && *own != *init) return {};
  }
  // Also reached when this process's own namespace cannot be read.
  return Error("refusing to listen on " + host +
               " outside a private network namespace (use a loopback address, or run inside one)");
}

// Returns NodeOptions on success, or the status to exit with: CLI11's status for help or a parse
// error, and 2 for a bad value or bad hex.
std::variant<NodeOptions, int> parse_node_options(int argc, char** argv) {
  NodeOptions options;
  CLI::App app{"Quillvane test node: TLS server, server side of the handshake, IP assignment"};
  app.name("quillvane-testnode");
  // Text-valued options land in locals first and are validated and converted after parsing.
  std::string psk_hex, assign_text = "10.8.0.2/10.8.0.1", assign_hex, cert_kind = "valid", first = "assignment";
  std::string first_type = "control";
  unsigned delay_ms = 0;
  std::size_t close_at_byte = 0;

  app.add_option("--listen", options.listen, "address:port to listen on (IPv6 in brackets)")
      ->capture_default_str();
  app.add_option("--psk", psk_hex, "pre-shared key as hexadecimal text")->required();
  app.add_flag("--once", options.once, "serve one connection, then exit");
  app.add_option("--cert", options.cert.cert_file, "PEM certificate chain (default: generated)");
  app.add_option("--key", options.cert.key_file, "PEM private key (default: the --cert file)");
  app.add_option("--cert-kind", cert_kind, "generated certificate: valid, expired or wrong-name")
      ->capture_default_str();
  app.add_option("--cert-name", options.cert.name, "name of the generated certificate")->capture_default_str();
  app.add_option("--assign", assign_text, "text of the IP assignment")->capture_default_str();
  app.add_option("--assign-hex", assign_hex, "raw bytes of the IP assignment, as hex");
  app.add_option("--first-frame-type", first_type, "packet type of the first frame")
      ->capture_default_str();
  app.add_option("--first-frame", first, "assignment, garbage (random bytes) or too-long (length 65535)")
      ->capture_default_str();
  app.add_option("--garbage-bytes", options.garbage_bytes, "how many random bytes --first-frame garbage sends")
      ->capture_default_str();
  app.add_flag("--broken-tag", options.broken_tag, "flip a bit in the first frame's tag");
  app.add_flag("--close-after-tls", options.close_after_tls, "close right after the TLS handshake");
  app.add_flag("--close-after-handshake", options.close_after_handshake, "close after the key exchange");
  app.add_option("--close-after-frames", options.close_after_frames, "send a Close frame after N frames");
  app.add_option("--chunk", options.shape.chunk, "write at most this many bytes at a time (0: whole)");
  app.add_option("--write-delay-ms", delay_ms, "pause before each write");
  app.add_option("--close-at-byte", close_at_byte, "stop after this many bytes of output past TLS, then close");
  app.add_flag("--abrupt-close", options.abrupt_close, "end connections without TLS close_notify");
  add_relay_options(app, options.relay);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints help or the error text and returns the matching status, 0 for --help.
    return app.exit(e);
  }

  // Prints the rejected option and value, and returns false for a value outside the allowed list.
  const auto one_of = [](const char* option, const std::string& value, std::initializer_list<const char*> allowed) {
    for (const char* a : allowed) {
      if (value == a) return true;
    }
    std::fprintf(stderr, "%s: unknown value %s\n", option, value.c_str());
    return false;
  };
  if (!one_of("--cert-kind", cert_kind, {"valid", "expired", "wrong-name"}) ||
      !one_of("--first-frame-type", first_type, {"data", "heartbeat", "control", "close"}) ||
      !one_of("--first-frame", first, {"assignment", "garbage", "too-long"})) {
    return 2;
  }
  auto psk = decode_hex(psk_hex);
  if (!psk) {
    std::fprintf(stderr, "--psk: %s\n", psk.error().message().c_str());
    return 2;
  }
  options.psk = std::move(*psk);
  if (!assign_hex.empty()) {
    auto bytes = decode_hex(assign_hex);
    if (!bytes) {
      std::fprintf(stderr, "--assign-hex: %s\n", bytes.error().message().c_str());
      return 2;
    }
    options.assignment = std::move(*bytes);
  } else {
    options.assignment.assign(assign_text.begin(), assign_text.end());
  }
  // one_of has already limited cert_kind, so anything else here is "valid".
  options.cert.kind = cert_kind == "expired"      ? CertKind::Expired
                      : cert_kind == "wrong-name" ? CertKind::WrongName
                                                  : CertKind::SelfSigned;
  options.first_frame = first == "garbage"    ? FirstFrame::Garbage
                        : first == "too-long" ? FirstFrame::TooLong
                                              : FirstFrame::Assignment;
  // Maps data to 1, heartbeat to 2, close to 4 and control to 3.
  options.first_frame_type = first_type == "data" ? 1 : first_type == "heartbeat" ? 2 : first_type == "close" ? 4 : 3;
  options.shape.delay = std::chrono::milliseconds(delay_ms);
  // Counting the option tells an explicit --close-at-byte 0 apart from its absence, which leaves
  // the budget unset.
  if (app.count("--close-at-byte") > 0) options.shape.budget = close_at_byte;
  return options;
}

}  // namespace quillvane::testnode
