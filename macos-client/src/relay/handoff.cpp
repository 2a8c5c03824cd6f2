#include "relay/handoff.hpp"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace quillvane::engine::tunnel {

// Both channels hold every buffer at once, so passing one on never waits.
Handoff::Handoff(const asio::any_io_executor& executor, std::size_t count, std::size_t buffer_len)
    : buffers_(count, std::vector<std::uint8_t>(buffer_len)), empty_(executor, count), filled_(executor, count) {
  for (std::size_t i = 0; i < count; ++i) empty_.try_send(std::error_code{}, i);
}

// Each take first looks without waiting: a buffer that is there already
// costs no trip through the scheduler.
asio::awaitable<std::optional<std::size_t>> Handoff::take_empty() {
  std::optional<std::size_t> ready;
  empty_.try_receive([&ready](std::error_code ec, std::size_t index) {
    if (!ec) ready = index;
  });
  if (ready) co_return ready;
  std::error_code ec;
  std::size_t index = co_await empty_.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::nullopt;
  co_return index;
}

void Handoff::pass(const Filled& filled) { filled_.try_send(std::error_code{}, filled); }

asio::awaitable<std::optional<Handoff::Filled>> Handoff::take_filled() {
  std::optional<Filled> ready;
  filled_.try_receive([&ready](std::error_code ec, Filled filled) {
    if (!ec) ready = filled;
  });
  if (ready) co_return ready;
  std::error_code ec;
  Filled filled = co_await filled_.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::nullopt;
  co_return filled;
}

void Handoff::give_back(std::size_t index) { empty_.try_send(std::error_code{}, index); }

void Handoff::close() {
  empty_.close();
  filled_.close();
}

}  // namespace quillvane::engine::tunnel
