#include "relay/tls_tunnel_stream.hpp"

#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace quillvane::engine::tunnel {
namespace {

class TlsTunnelStream final : public TunnelStream {
 public:
  explicit TlsTunnelStream(std::shared_ptr<TlsStream> stream)
      : stream_(std::move(stream)), strand_(strand_of(stream_->get_executor())) {
    // Frames go out as soon as they are sealed: small ones (TCP ACKs inside
    // the tunnel) must not wait for the node's ACK of the previous write.
    std::error_code ec;
    stream_->lowest_layer().set_option(asio::ip::tcp::no_delay(true), ec);
  }

  // A task that runs on the strand (as the relay's tasks do) goes straight
  // to the TLS work; any other hops onto the strand and back.
  asio::awaitable<IoResult> read_some(std::span<std::uint8_t> into) override {
    auto home = co_await asio::this_coro::executor;
    const bool hop = home != strand_;
    if (hop) co_await asio::dispatch(asio::bind_executor(strand_, asio::use_awaitable));
    std::error_code ec;
    std::size_t n = co_await stream_->async_read_some(
        asio::buffer(into.data(), into.size()),
        asio::bind_executor(strand_, asio::redirect_error(asio::use_awaitable, ec)));
    if (hop) co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
    co_return IoResult{ec, n};
  }

  asio::awaitable<IoResult> write_all(std::span<const std::uint8_t> bytes) override {
    auto home = co_await asio::this_coro::executor;
    const bool hop = home != strand_;
    if (hop) co_await asio::dispatch(asio::bind_executor(strand_, asio::use_awaitable));
    std::error_code ec;
    std::size_t n = co_await asio::async_write(*stream_, asio::buffer(bytes.data(), bytes.size()),
                                               asio::bind_executor(strand_, asio::redirect_error(asio::use_awaitable, ec)));
    if (hop) co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
    co_return IoResult{ec, n};
  }

  asio::any_io_executor relay_executor() override { return strand_; }

 private:
  // The stream's own executor when it is a strand already (as the node
  // connection makes it): a strand over a strand would pay two queue hops
  // for every completion.
  static asio::any_io_executor strand_of(const asio::any_io_executor& executor) {
    if (executor.target<asio::strand<asio::io_context::executor_type>>() ||
        executor.target<asio::strand<asio::any_io_executor>>())
      return executor;
    return asio::make_strand(executor);
  }

  std::shared_ptr<TlsStream> stream_;
  asio::any_io_executor strand_;
};

}  // namespace

std::shared_ptr<TunnelStream> make_tls_tunnel_stream(std::shared_ptr<TlsStream> stream) {
  return std::make_shared<TlsTunnelStream>(std::move(stream));
}

}  // namespace quillvane::engine::tunnel
