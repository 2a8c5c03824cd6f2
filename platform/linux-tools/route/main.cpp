// Linux stand-in for the macOS routing tool `route`, over rtnetlink. It keeps
// the part of the tool's contract that Quillvane relies on (see
// route_command.hpp): the macOS messages, "gateway:" and "interface:" lines
// for `get default`, exit status 0 on success, 1 when the system refuses a
// change, 64 on misuse. It reads no environment, no file and starts nothing,
// so a root engine may run it for any user; the smart mode starts it
// thousands of times, so it does one netlink exchange and ends.
#include "route_command.hpp"
#include "route_netlink.hpp"

#include <sysexits.h>

#include <cstdio>
#include <span>
#include <string_view>

namespace {

using namespace quillvane::route_tool;

constexpr int kRefused = 1;

int usage() {
  std::fputs("usage: route [-dnqtv] command [[modifiers] args]\n", stderr);
  return EX_USAGE;
}

const char* reason_text(Refusal r) {
  switch (r) {
    case Refusal::file_exists: return "File exists";
    case Refusal::not_in_table: return "not in table";
    case Refusal::unreachable: return "Network is unreachable";
    default: return "Invalid argument";
  }
}

void print_view(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

// "add net 10.0.0.0: gateway 10.1.0.1", as the macOS tool names a change.
void print_change(const Change& c) {
  std::fputs(c.action == Action::add ? "add " : "delete ", stdout);
  std::fputs(c.net ? "net " : "host ", stdout);
  print_view(stdout, shown_destination(c.destination));
  if (c.via != Via::none) {
    std::fputs(": gateway ", stdout);
    print_view(stdout, c.target);
  }
}

int change_route(const Change& change) {
  const Refusal refusal = apply_change(change);
  if (refusal == Refusal::none) {
    print_change(change);
    std::fputs("\n", stdout);
    return 0;
  }
  std::fprintf(stderr, "route: writing to routing socket: %s\n", reason_text(refusal));
  print_change(change);
  std::fprintf(stdout, ": %s\n", reason_text(refusal));
  return kRefused;
}

int get_default() {
  const auto route = default_route();
  if (!route) {
    std::fputs("route: writing to routing socket: not in table\n", stderr);
    return kRefused;
  }
  std::fputs("   route to: default\ndestination: default\n       mask: default\n", stdout);
  if (route->gateway[0] != '\0') std::fprintf(stdout, "    gateway: %s\n", route->gateway);
  if (route->interface[0] != '\0') std::fprintf(stdout, "  interface: %s\n", route->interface);
  std::fputs("      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING>\n"
             " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n"
             "       0         0         0         0         0         0      1500         0\n",
             stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
  const Command command = parse_command(args.empty() ? args : args.subspan(1));
  switch (command.kind) {
    case Command::Kind::get_default: return get_default();
    case Command::Kind::change: return change_route(command.change);
    case Command::Kind::misuse: break;
  }
  return usage();
}
