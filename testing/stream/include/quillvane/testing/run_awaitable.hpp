// Runs one coroutine to completion on a test's io_context and returns its
// value; an exception inside the coroutine is rethrown to the test.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quillvane::testing {

template <typename T>
T run_awaitable(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  std::exception_ptr failure;
  // Spawned through a void wrapper, so T need not be default-constructible.
  auto wrapper = [](asio::awaitable<T> inner, std::optional<T>& out) -> asio::awaitable<void> {
    out.emplace(co_await std::move(inner));
  };
  asio::co_spawn(io, wrapper(std::move(task), result), [&](std::exception_ptr e) { failure = e; });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  if (!result) throw std::logic_error("coroutine did not finish");
  return std::move(*result);
}

}  // namespace quillvane::testing
