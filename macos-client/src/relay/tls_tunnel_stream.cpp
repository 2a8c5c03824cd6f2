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

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <typeinfo>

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

  // Counts the ciphertext that the TLS layer holds and the socket has
  // received. Two records of the largest size surely hold one whole record
  // with data, even behind a record without (a key update, a ticket); what
  // Asio has read but not yet passed on is not counted, so the answer errs
  // towards false.
  asio::awaitable<bool> more_ready() override {
    if (co_await asio::this_coro::executor != strand_) co_return false;  // the TLS state is the strand's alone
    SSL* ssl = stream_->native_handle();
    if (SSL_pending(ssl) > 0) co_return true;
    std::error_code ec;
    const std::size_t in_socket = stream_->next_layer().available(ec);
    if (ec) co_return false;
    co_return BIO_ctrl_pending(SSL_get_rbio(ssl)) + in_socket >= 2 * kLargestRecord;
  }

  // Plaintext the TLS layer has opened counts in full; ciphertext counts at
  // its length beyond two records of the largest size, which stand for a
  // record without data, one cut off where the bytes that arrived end, and
  // the small overhead of the records in between. Errs towards false.
  asio::awaitable<bool> bytes_ready(std::size_t count) override {
    if (co_await asio::this_coro::executor != strand_) co_return false;
    SSL* ssl = stream_->native_handle();
    const auto opened = static_cast<std::size_t>(SSL_pending(ssl));
    if (opened >= count) co_return true;
    std::error_code ec;
    const std::size_t in_socket = stream_->next_layer().available(ec);
    if (ec) co_return false;
    co_return BIO_ctrl_pending(SSL_get_rbio(ssl)) + in_socket >= 2 * kLargestRecord + (count - opened);
  }

 private:
  // The stream's own executor when it is a strand already (as the node
  // connection makes it): a strand over a strand would pay two queue hops
  // for every completion.
  // (By its type: this Asio's any_io_executor::target<T>() casts to T
  // without looking.)
  static asio::any_io_executor strand_of(const asio::any_io_executor& executor) {
    const std::type_info& type = executor.target_type();
    if (type == typeid(asio::strand<asio::io_context::executor_type>) ||
        type == typeid(asio::strand<asio::any_io_executor>))
      return executor;
    return asio::make_strand(executor);
  }

  // Header, the largest plaintext and the most expansion TLS 1.2 allows
  // (TLS 1.3 allows less).
  static constexpr std::size_t kLargestRecord = 5 + 16384 + 2048;

  std::shared_ptr<TlsStream> stream_;
  asio::any_io_executor strand_;
};

}  // namespace

std::shared_ptr<TunnelStream> make_tls_tunnel_stream(std::shared_ptr<TlsStream> stream) {
  return std::make_shared<TlsTunnelStream>(std::move(stream));
}

}  // namespace quillvane::engine::tunnel
