#include "engine.hpp"

namespace quillvane::engine {

asio::awaitable<Status> run_engine(const Config& /*config*/, Runtime& /*runtime*/) { co_return Status{}; }

}  // namespace quillvane::engine
