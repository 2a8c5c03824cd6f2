#include "engine.hpp"

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "node_connection.hpp"

namespace quillvane::engine {

asio::awaitable<Status> run_engine(const Config& config, Runtime& runtime) {
  // Steps 4 to 11: node, TLS, handshake, IP assignment, tunnel session.
  auto connection =
      co_await connect_node(config, runtime.io().get_executor(), runtime.blocking_pool().get_executor());
  if (!connection) co_return std::move(connection).error();
  co_return Status{};
}

}  // namespace quillvane::engine
