// The command line of the macOS routing tool, as far as Quillvane uses it:
//   route [-dnqtv] add [-host] HOST GATEWAY
//   route [-dnqtv] add -net CIDR GATEWAY
//   route [-dnqtv] add|delete [-host|-net] DEST -interface IFNAME
//   route [-dnqtv] delete [-host|-net] DEST [GATEWAY]
//   route [-dnqtv] get default
// Only the shape of the line is checked here; whether the addresses and the
// interface exist is the kernel's answer (exit status 1, not misuse).
#pragma once

#include <span>
#include <string_view>

namespace quillvane::route_tool {

enum class Action { add, remove };
// What the route goes through: nothing named (deletes only), a gateway
// address, or an interface.
enum class Via { none, gateway, interface };

struct Change {
  Action action = Action::add;
  bool net = false;              // "-net": only the wording of the messages
  std::string_view destination;  // as written: ADDRESS or ADDRESS/LENGTH
  Via via = Via::none;
  std::string_view target;  // the gateway or the interface name
};

struct Command {
  enum class Kind { misuse, get_default, change };
  Kind kind = Kind::misuse;
  Change change;  // for Kind::change
};

// The arguments after the program name.
Command parse_command(std::span<const char* const> args);

// The destination as the messages show it: without its "/LENGTH".
std::string_view shown_destination(std::string_view destination);

}  // namespace quillvane::route_tool
