// The engine's settings, all taken from its command line (the key may come
// from the environment instead, so it never shows up in a process listing).
#pragma once

#include <quillvane/core/result.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "startup/environment.hpp"

namespace quillvane::engine {

// Name of the environment variable that may carry the pre-shared key.
inline constexpr const char* kPskEnvVar = "BRINDLECAP_PSK";

// What the command line asks for instead of a run: help (status 0) or a
// rejected command line (status 2). The texts are ready to write as they are.
struct CommandLineExit {
  int status = 0;
  std::string out;  // for standard output (help)
  std::string err;  // for standard error (parser errors)
};

struct Config {
  std::string server_addr;  // node address, host or IP, a colon and a port
  std::string sni;          // TLS server name sent to the node
  std::string psk;          // pre-shared key as hexadecimal text
  std::int32_t mtu = 0;     // MTU of the tunnel interface
  bool route_all = false;   // safe mode: all IPv4 through the tunnel
  bool smart = false;       // smart mode (wins over route_all)

  // Reads the arguments after the program name; argv[0] names the program
  // in the usage line. Returns the settings, or what to print and the exit
  // status for a help request or a rejected command line.
  static std::variant<Config, CommandLineExit> parse(const std::vector<std::string>& argv,
                                                     const EnvLookup& env = process_environment());

  // Decodes `psk` as hexadecimal text (two digits per byte, either case).
  Result<std::vector<std::uint8_t>> psk_bytes() const;
};

}  // namespace quillvane::engine
