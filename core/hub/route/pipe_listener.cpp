/*
 * Turns blocking pipe clients into engine connections. A detached thread accepts clients, makes a
 * socket pair for each and queues one end in a channel. Accept takes that end and wraps it as a
 * TCP connection, while Carry moves bytes between the pipe and the other end. Closing the listener
 * closes the pipe listener and the channel.
 */
#include "hub/route/pipe_listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <thread>

#include "common/net/conn/connection_places.h"
#include "common/net/conn/tcp_conn.h"

namespace tarsel::hub::route {

namespace {

namespace asio = boost::asio;
namespace nc = common::net::conn;
using platform::namedpipe::PipeConn;
using Accepted = asio::experimental::concurrent_channel<void(boost::system::error_code, int)>;

// When this many clients wait for Accept, the next one is dropped, so the accepting thread does
// not block.
constexpr size_t kPendingClients = 64;

// Copies the pipe's bytes to the socket and back until either side ends, then ends both.
void Carry(std::shared_ptr<PipeConn> pipe, int fd) {
  // The shutdown at the end of this thread makes the recv loop below return, so the pipe's end
  // also ends the other direction.
  std::thread to_socket([pipe, fd] {
    char buf[16384];
    for (long n; (n = pipe->Read(buf, sizeof buf)) > 0;) {
      for (long sent = 0; sent < n;) {
        // send may take only a part: of 16384 bytes with 10000 taken, the next round sends 6384.
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
        const ssize_t w = ::send(fd, buf + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += w;
      }
    }
    ::shutdown(fd, SHUT_RDWR);
  });
  char buf[16384];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    if (pipe->Write(buf, static_cast<size_t>(n)) != n) break;
  }
  pipe->Close();
  // Joined before fd is closed, because the thread still uses fd and the system could give its
  // number to another file.
  to_socket.join();
  ::close(fd);
}

class PipeListenerImpl final : public nc::Listener {
 public:
  PipeListenerImpl(std::shared_ptr<platform::namedpipe::PipeListener> pipe, nc::Executor ex)
      : pipe_(std::move(pipe)),
        ex_(ex),
        accepted_(std::make_shared<Accepted>(ex, kPendingClients)) {
    // Captures the shared pointers and not this, since the detached thread may outlive the
    // listener.
    std::thread([pipe = pipe_, accepted = accepted_] {
      std::string error;
      while (std::unique_ptr<PipeConn> client = pipe->Accept(&error)) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) continue;
        if (!accepted->try_send(boost::system::error_code{}, pair[1])) {
          ::close(pair[0]);
          ::close(pair[1]);
          continue;
        }
        std::thread(Carry, std::shared_ptr<PipeConn>(std::move(client)), pair[0]).detach();
      }
      accepted->close();
    }).detach();
  }
  ~PipeListenerImpl() override { Close(); }

  nc::Executor get_executor() override { return ex_; }

  nc::Task<Result<nc::ConnPtr>> Accept() override {
    auto [ec, fd] = co_await accepted_->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return Errorf("accept pipe: %s", ec.message());
    nc::ConnectionPlace place = nc::PlaceConnection(ex_);
    asio::ip::tcp::socket stream(asio::make_strand(place.executor));
    // The socket pair's end carries the engine side; stream operations do not depend on the
    // address family.
    stream.assign(asio::ip::tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      co_return Errorf("accept pipe: %s", ec.message());
    }
    // The deleter holds the place's lease until the connection, which runs on that place's
    // executor, is gone.
    co_return nc::ConnPtr(new nc::TcpConn(std::move(stream)),
                          [lease = std::move(place.lease)](nc::TcpConn* c) mutable {
                            delete c;
                            lease.reset();
                          });
  }

  Error Close() override {
    // The destructor closes too, so a second call must do nothing.
    std::call_once(closed_, [this] {
      pipe_->Close();
      accepted_->close();
    });
    return {};
  }

  nc::Addr LocalAddr() override { return {}; }

 private:
  std::shared_ptr<platform::namedpipe::PipeListener> pipe_;
  nc::Executor ex_;
  std::shared_ptr<Accepted> accepted_;
  std::once_flag closed_;
};

}  // namespace

nc::ListenerPtr NewPipeListener(std::shared_ptr<platform::namedpipe::PipeListener> pipe,
                                nc::Executor ex) {
  return std::make_shared<PipeListenerImpl>(std::move(pipe), std::move(ex));
}

}  // namespace tarsel::hub::route
