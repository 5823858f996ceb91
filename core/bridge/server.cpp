#include "bridge/server.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio.hpp>

#include "bridge/hub.h"
#include "bridge/send.h"
#include "common/strfmt/sprintf.h"

namespace tarsel::bridge {

namespace asio = boost::asio;

namespace {

using Socket = asio::generic::stream_protocol::socket;

// The one stream to the application. Reading and writing both run on one strand, so no two
// operations start on the socket at once and each line is written whole before the next.
class BridgeConnection final : public LineWriter {
 public:
  explicit BridgeConnection(asio::io_context& ioc)
      : socket_(ioc), strand_(asio::make_strand(ioc)) {}

  Socket& socket() { return socket_; }

  void WriteLine(std::string line) override {
    pending_bytes_.fetch_add(line.size());
    asio::post(strand_, [this, line = std::move(line)]() mutable {
      queue_.push_back(std::move(line));
      if (writing_) return;
      writing_ = true;
      asio::co_spawn(strand_, WriteLoop(), asio::detached);
    });
  }

  bool WriteLineIfRoom(std::string line, size_t max_pending) override {
    if (pending_bytes_.load() >= max_pending) return false;
    WriteLine(std::move(line));
    return true;
  }

  // Reads requests until the stream ends or a line is not a request, then closes the stream.
  void StartReading(std::promise<void>& ended) {
    asio::co_spawn(strand_, ReadLoop(), [&ended](std::exception_ptr) { ended.set_value(); });
  }

 private:
  asio::awaitable<void> WriteLoop() {
    while (!queue_.empty()) {
      // A failed write is not reported: the read side notices a broken connection.
      co_await asio::async_write(socket_, asio::buffer(queue_.front()),
                                 asio::as_tuple(asio::use_awaitable));
      pending_bytes_.fetch_sub(queue_.front().size());
      queue_.pop_front();
    }
    writing_ = false;
  }

  asio::awaitable<void> ReadLoop() {
    std::string buffer;
    auto input = asio::dynamic_buffer(buffer, kMaxLineBytes);
    for (;;) {
      auto [ec, length] = co_await asio::async_read_until(socket_, input, '\n',
                                                          asio::as_tuple(asio::use_awaitable));
      if (ec) break;  // end of stream, read error, or a line longer than kMaxLineBytes
      std::optional<Action> action = DecodeAction(std::string_view(buffer.data(), length));
      input.consume(length);
      // A configuration line can be megabytes long; its buffer is not kept for the short
      // lines that follow.
      if (buffer.empty() && buffer.capacity() > kKeptLineBytes) buffer.shrink_to_fit();
      if (!action) break;
      ActionResult reply{action->Id, action->Method, Json(), 0, 0};
      // Handlers may wait for the bridge lock or for the engine, so they run on the bridge's
      // worker threads, never on the connection's or the engine's.
      Dispatch(std::move(*action), std::move(reply));
    }
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  Socket socket_;
  asio::strand<asio::io_context::executor_type> strand_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  std::atomic<size_t> pending_bytes_{0};
};

bool IsDecimalInteger(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The start-up token, taken out of the environment. Empty when none was given; an error
// text when it cannot be sent as one line.
std::optional<std::string> TakeToken(std::string& error) {
  const char* value = std::getenv(kTokenVariable);
  if (value == nullptr) return std::nullopt;
  std::string token(value);
  ::unsetenv(kTokenVariable);
  const bool framable = !token.empty() && token.size() <= 4096 &&
                        std::none_of(token.begin(), token.end(), [](char c) {
                          return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
                        });
  if (!framable) error = Sprintf("invalid %s", kTokenVariable);
  return token;
}

// Dials the application; the error text when that fails.
std::string Dial(Socket& socket, std::string_view address) {
  boost::system::error_code ec;
  if (IsDecimalInteger(address)) {
    const std::string target = Sprintf("127.0.0.1:%s", address);
    unsigned long port = 65536;
    if (address[0] != '+' && address[0] != '-' && address.size() <= 5) {
      port = std::stoul(std::string(address));
    }
    if (port > 65535) return Sprintf("dial tcp: address %s: invalid port", target);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(),
                                           static_cast<unsigned short>(port));
    socket.connect(endpoint, ec);
    if (ec) return Sprintf("dial tcp %s: connect: %s", target, ec.message());
    return "";
  }
  const std::string path(address);
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return Sprintf("dial unix %s: connect: file name too long", path);
  }
  socket.connect(asio::local::stream_protocol::endpoint(path), ec);
  if (ec) return Sprintf("dial unix %s: connect: %s", path, ec.message());
  return "";
}

}  // namespace

int startServer(std::string_view address) {
  std::string token_error;
  const std::optional<std::string> token = TakeToken(token_error);
  if (!token_error.empty()) {
    std::fprintf(stderr, "%s\n", token_error.c_str());
    return 1;
  }

  // The runtime lives until the process ends: requests still running when the connection
  // ends are abandoned, not waited for.
  auto* ioc = new asio::io_context();
  auto* connection = new BridgeConnection(*ioc);
  if (std::string error = Dial(connection->socket(), address); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (token) {
    boost::system::error_code ignored;
    asio::write(connection->socket(), asio::buffer(*token + "\n"), ignored);
  }
  SetBridgeConnection(connection);

  std::promise<void> ended;
  connection->StartReading(ended);
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  for (unsigned i = 0; i < threads; ++i) {
    std::thread([ioc] { ioc->run(); }).detach();
  }
  ended.get_future().wait();
  return 0;
}

}  // namespace tarsel::bridge
