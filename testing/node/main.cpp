// quillvane-testnode: a node of our own for tests, benchmarks and the demo.
#include <variant>

#include "node_options.hpp"
#include "node_server.hpp"

int main(int argc, char** argv) {
  auto parsed = quillvane::testnode::parse_node_options(argc, argv);
  if (auto* status = std::get_if<int>(&parsed)) return *status;
  return quillvane::testnode::run_node(std::get<quillvane::testnode::NodeOptions>(parsed));
}
