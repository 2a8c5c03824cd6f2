/*
 * Parses the argument list into a Command by shape alone. It skips leading flags, takes the verb,
 * then an optional -net/-host, the destination and at most one gateway or "-interface NAME". Any
 * other shape gives the default Command, Kind::misuse.
 */
#include "route_command.hpp"

namespace quillvane::route_tool {
namespace {

// These flags are accepted and skipped; none of them changes what is done.
bool is_flag(std::string_view a) { return a == "-n" || a == "-q" || a == "-v" || a == "-d" || a == "-t"; }

// An operand that is missing, empty or looks like an option.
bool bad_operand(std::string_view a) { return a.empty() || a.front() == '-'; }

}  // namespace

Command parse_command(std::span<const char* const> args) {
  while (!args.empty() && is_flag(args.front())) args = args.subspan(1);
  if (args.empty()) return {};
  const std::string_view verb = args.front();
  args = args.subspan(1);

  if (verb == "get") {
    if (args.size() == 1 && std::string_view(args[0]) == "default") return {Command::Kind::get_default, {}};
    return {};
  }
  Change change;
  if (verb == "add") {
    change.action = Action::add;
  } else if (verb == "delete") {
    change.action = Action::remove;
  } else {
    return {};
  }

  if (!args.empty() && (std::string_view(args[0]) == "-net" || std::string_view(args[0]) == "-host")) {
    change.net = std::string_view(args[0]) == "-net";
    args = args.subspan(1);
  }
  // Without -net or -host, net stays false and the messages say "host".
  if (args.empty() || bad_operand(args[0])) return {};
  change.destination = args[0];
  args = args.subspan(1);

  if (!args.empty() && std::string_view(args[0]) == "-interface") {
    // Exactly one word must follow "-interface". An empty name passes here and is refused later as
    // not in table.
    if (args.size() != 2) return {};
    change.via = Via::interface;
    change.target = args[1];  // any text: an unknown name is the kernel's "not in table"
  } else if (args.size() == 1) {
    if (bad_operand(args[0])) return {};
    change.via = Via::gateway;
    change.target = args[0];
  } else if (!args.empty() || change.action == Action::add) {
    return {};
  }
  return {Command::Kind::change, change};
}

std::string_view shown_destination(std::string_view destination) {
  return destination.substr(0, destination.rfind('/'));
}

}  // namespace quillvane::route_tool
