/*
 * Runs a server on a thread of its own that accepts tunnels for IP packets over HTTP/3 and HTTP/2,
 * and notes what clients send. The constructor binds both ports and queues the accept loops before
 * the thread starts; from then on the coroutines share one io_context. What they learn is stored
 * through Note under a mutex, where the test's thread reads it or waits for it. Calls that send or
 * close go the other way, as coroutines spawned onto the server's thread, where the current tunnel
 * is kept. With a tun descriptor, packets pass to and from that device and are not recorded.
 */
#include "support/connect_ip/connect_ip_server.h"

#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/convert/base64.h"
#include "common/net/conn/tcp_conn.h"
#include "common/net/conn/udp_conn.h"
#include "component/http2/session.h"
#include "component/tls/server/client_hello.h"
#include "component/tls/server/conn.h"
#include "transport/quic/connection_pair_for_test.h"
#include "transport/quic/http3/live_session.h"
#include "transport/quic/server.h"

namespace nerovik::testing {

namespace {

namespace asio = boost::asio;
namespace nc = tarsel::common::net::conn;
namespace quic = tarsel::transport::quic;
namespace http3 = tarsel::transport::quic::http3;
namespace http2 = tarsel::component::http2;

constexpr uint64_t kDatagramCapsuleType = 0;

// A QUIC variable-length integer (RFC 9000 section 16) at `at`, which moves past it.
bool ConnectIpServerVarint(const std::vector<uint8_t>& b, size_t& at, uint64_t& v) {
  if (at >= b.size()) return false;
  // The top two bits of the first byte give the length: for 45 DC (hex), 0x45 >> 6 is 1, so two
  // bytes, and 5 << 8 | 0xDC gives 1500.
  const size_t length = size_t{1} << (b[at] >> 6);
  // On a short buffer neither `at` nor `v` has changed, so the caller can try again once more
  // bytes are in.
  if (at + length > b.size()) return false;
  v = b[at] & 0x3f;
  for (size_t i = 1; i < length; ++i)
    v = v << 8 | b[at + i];
  at += length;
  return true;
}

// Picks the shortest of the one, two and four byte forms: 1500 becomes 45 DC (hex). Values must
// stay below 2^30, since the top two bits of the four byte form hold the length.
void ConnectIpServerAppendVarint(std::vector<uint8_t>& out, uint64_t v) {
  if (v < 64) {
    out.push_back(static_cast<uint8_t>(v));
  } else if (v < 16384) {
    out.push_back(static_cast<uint8_t>(0x40 | v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  } else {
    out.push_back(static_cast<uint8_t>(0x80 | v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
}

// The first field of that name wins, and the comparison is case-sensitive. An absent field and an
// empty one both give "", which the callers treat alike.
std::string ConnectIpServerField(const ConnectIpServer::Fields& fields, const std::string& name) {
  for (const auto& [n, v] : fields)
    if (n == name) return v;
  return "";
}

}  // namespace

// `mu` guards the fields from `requests` to `h3_connections`. The ports, options and credential
// are set before the thread starts and not changed later, so they are read without the lock. `io`
// is declared ahead of the acceptor that is built on it.
struct ConnectIpServer::Impl {
  ConnectIpServerOptions options;
  asio::io_context io;
  std::shared_ptr<quic::Server> h3_server;
  asio::ip::tcp::acceptor h2_acceptor{io};
  uint16_t h3_port = 0;
  uint16_t h2_port = 0;
  tarsel::component::tls::server::Credential credential;
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<Fields> requests;
  std::optional<std::map<uint64_t, uint64_t>> client_settings;
  std::vector<Capsule> capsules;
  std::vector<std::vector<uint8_t>> packets;
  int h3_connections = 0;

  // The tunnel opened last (touched on the server's thread only).
  std::shared_ptr<http3::LiveSession> h3_live;
  // Means something only while `h3_live` is set. Opening a tunnel over one protocol clears the
  // pointer of the other, so at most one of `h3_live` and `h2_stream` is set.
  uint64_t h3_stream = 0;
  http2::StreamPtr h2_stream;

  // Runs `change` before it returns, so callers may capture locals by reference. `change` must not
  // call Note itself: the mutex is not recursive. The notification comes after the unlock, so a
  // woken waiter can take the mutex at once.
  void Note(std::function<void()> change) {
    {
      std::lock_guard lock(mu);
      change();
    }
    changed.notify_all();
  }

  void Deliver(std::vector<uint8_t> packet) {
    // A packet written to the device is not recorded, so with a descriptor set Packets stays empty
    // and WaitPackets for one or more runs into its timeout. A failed write drops the packet.
    if (options.tun_fd >= 0) {
      (void)!::write(options.tun_fd, packet.data(), packet.size());
      return;
    }
    Note([&] { packets.push_back(std::move(packet)); });
  }

  // Capsules of a stream's bytes: DATAGRAM ones (HTTP/2: a bare packet) are delivered, the
  // others noted. False on a malformed length.
  // What was taken leaves the buffer once, after the last whole capsule.
  void TakeCapsules(std::vector<uint8_t>& buffer, bool deliver_datagrams) {
    // Example: for 00 03 a b c 00 05 x the first capsule ends at 5. The second wants five bytes
    // and has one, so the loop stops, five bytes are erased, and 00 05 x waits for the next read.
    size_t taken = 0;
    for (;;) {
      size_t at = taken;
      uint64_t type = 0;
      uint64_t length = 0;
      // `at` never passes the end of the buffer, so the subtraction cannot wrap; adding a huge
      // `length` from the peer to `at` could.
      if (!ConnectIpServerVarint(buffer, at, type) || !ConnectIpServerVarint(buffer, at, length) ||
          buffer.size() - at < length)
        break;
      std::vector<uint8_t> value(buffer.begin() + static_cast<long>(at),
                                 buffer.begin() + static_cast<long>(at + length));
      taken = at + length;
      // HTTP/2 passes true, as its packets travel in these capsules. HTTP/3 passes false, as its
      // packets come as datagrams; a capsule of this type on its stream is noted like the others.
      if (type == kDatagramCapsuleType && deliver_datagrams) {
        Deliver(std::move(value));
      } else {
        Note([&] { capsules.push_back({type, std::move(value)}); });
      }
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(taken));
  }

  // Whether a request is one this server serves: the template's variables must be filled in.
  static bool PathFilled(const std::string& path) {
    // A brace left raw or percent-encoded shows a variable that was never replaced: "/a/{x}/"
    // fails, "/a/1/" passes.
    return path.find('{') == std::string::npos && path.find("%7B") == std::string::npos;
  }

  nc::Task<void> AcceptH3() {
    for (;;) {
      auto conn = co_await h3_server->Accept();
      if (!conn) co_return;
      // Each connection gets its own coroutine, so one that is slow or lingers does not hold up
      // the next accept.
      asio::co_spawn(io, ServeH3(*conn), asio::detached);
    }
  }

  nc::Task<void> ServeH3(std::shared_ptr<quic::QuicConn> conn) {
    // Counted ahead of the refusal, so refused connections show up in H3Connections too.
    Note([&] { ++h3_connections; });
    if (options.refuse_code != 0) {
      conn->Quic().Close(options.refuse_code, "", options.refuse_as_application);
      conn->Flush();
      // Kept a moment, so the close is resent should the client speak again.
      asio::steady_timer linger(io, std::chrono::seconds(1));
      co_await linger.async_wait(asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    http3::Session::Options h3_options;
    h3_options.extended_connect = true;
    h3_options.datagrams = true;
    auto live = http3::LiveSession::Start(conn, http3::Session::Side::kServer, h3_options);
    if (!live) co_return;
    // Requests are taken up only after this wait. If no settings come within five seconds,
    // `client_settings` stays as it was and the connection is served all the same.
    auto settings = co_await (*live)->PeerSettings(nc::Clock::now() + std::chrono::seconds(5));
    if (settings) Note([&] { client_settings = *settings; });
    for (;;) {
      auto stream = co_await (*live)->Accept();
      if (!stream) co_return;
      asio::co_spawn(io, TunnelH3(*live, *stream), asio::detached);
    }
  }

  nc::Task<void> TunnelH3(std::shared_ptr<http3::LiveSession> live, uint64_t stream) {
    auto head = co_await live->Head(stream);
    if (!head) co_return;
    Note([&] { requests.push_back(*head); });
    // CONNECT without a :protocol asks for a TCP relay, not a packet tunnel. The request has been
    // noted by then, so tests see both kinds.
    if (ConnectIpServerField(*head, ":method") == "CONNECT" &&
        ConnectIpServerField(*head, ":protocol").empty()) {
      co_await RelayH3(live, stream, ConnectIpServerField(*head, ":authority"));
      co_return;
    }
    const bool well_formed = ConnectIpServerField(*head, ":method") == "CONNECT" &&
                             ConnectIpServerField(*head, ":protocol") == "cf-connect-ip" &&
                             ConnectIpServerField(*head, "capsule-protocol") == "?1" &&
                             !ConnectIpServerField(*head, ":authority").empty() &&
                             PathFilled(ConnectIpServerField(*head, ":path"));
    // A malformed request gets 400 whatever status the options ask for; the configured status
    // answers well-formed ones.
    const int status = well_formed ? options.status : 400;
    if (live->Respond(stream, {{":status", std::to_string(status)}})) co_return;
    if (status != 200) {
      (void)live->End(stream);
      co_return;
    }
    // There is no co_await between these three assignments, so no other coroutine sees a
    // half-changed tunnel. A later tunnel takes the place of this one as the target of Send.
    h3_live = live;
    h3_stream = stream;
    h2_stream = nullptr;
    // Capsules come on the stream and packets as datagrams. Each needs its own wait, so the stream
    // is read in a second coroutine.
    asio::co_spawn(io, ReadH3Capsules(live, stream), asio::detached);
    for (;;) {
      auto packet = co_await live->ReceiveDatagram(stream);
      if (!packet) co_return;
      Deliver(std::move(*packet));
    }
  }

  // A plain CONNECT: the stream's bytes to and from a TCP connection to `authority`
  // ("ip:port", IPv6 in brackets).
  nc::Task<void> RelayH3(std::shared_ptr<http3::LiveSession> live, uint64_t stream,
                         std::string authority) {
    if (options.status != 200) {
      (void)live->Respond(stream, {{":status", std::to_string(options.status)}});
      (void)live->End(stream);
      co_return;
    }
    // The last colon is taken because IPv6 has its own: "[::1]:443" splits into "[::1]" and 443,
    // and the brackets are then cut off to leave "::1".
    const auto colon = authority.rfind(':');
    std::string host = authority.substr(0, colon);
    if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(host, ec);
    // Only literal addresses parse, so "localhost:80" gets 400. The colon is checked before the
    // port is read: without one, colon + 1 would wrap to 0 and the host would be parsed as the
    // port.
    if (ec || colon == std::string::npos) {
      (void)live->Respond(stream, {{":status", "400"}});
      (void)live->End(stream);
      co_return;
    }
    // Shared, because the two directions run as separate coroutines and either may finish first.
    auto socket = std::make_shared<asio::ip::tcp::socket>(io);
    auto [connect_ec] = co_await socket->async_connect(
        {ip, static_cast<uint16_t>(std::stoi(authority.substr(colon + 1)))},
        asio::as_tuple(asio::use_awaitable));
    if (connect_ec) {
      (void)live->Respond(stream, {{":status", "502"}});
      (void)live->End(stream);
      co_return;
    }
    // Answered after the connect, so a client that sees 200 knows the target was reached; a failed
    // connect has given 502 above.
    if (live->Respond(stream, {{":status", "200"}})) co_return;
    asio::co_spawn(io, RelayTcpToStream(live, stream, socket), asio::detached);
    std::vector<uint8_t> chunk(16384);
    for (;;) {
      auto r = co_await live->Read(stream, chunk);
      // Bytes are passed on before the error is looked at, so data that arrives together with the
      // end of the stream is not lost.
      if (r.n > 0) {
        auto [write_ec, n] = co_await asio::async_write(*socket, asio::buffer(chunk.data(), r.n),
                                                        asio::as_tuple(asio::use_awaitable));
        if (write_ec) break;
      }
      if (r.err) break;
    }
    boost::system::error_code ignored;
    // Closes the sending side alone: the target learns that the client is done, while
    // RelayTcpToStream can still carry the rest of its answer back.
    socket->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }

  static nc::Task<void> RelayTcpToStream(std::shared_ptr<http3::LiveSession> live, uint64_t stream,
                                         std::shared_ptr<asio::ip::tcp::socket> socket) {
    std::vector<uint8_t> chunk(16384);
    for (;;) {
      auto [ec, n] = co_await socket->async_read_some(asio::buffer(chunk),
                                                      asio::as_tuple(asio::use_awaitable));
      if (n > 0) {
        auto w = co_await live->Write(stream, std::span(chunk).first(n));
        // The stream no longer takes data here, so there is nothing to end; when the TCP side
        // finishes, the loop breaks and End is called.
        if (w.err) co_return;
      }
      if (ec) break;
    }
    (void)live->End(stream);
  }

  nc::Task<void> ReadH3Capsules(std::shared_ptr<http3::LiveSession> live, uint64_t stream) {
    // Kept across reads, since a capsule may be split over several; TakeCapsules leaves the
    // unfinished tail in it.
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> chunk(16384);
    for (;;) {
      auto r = co_await live->Read(stream, chunk);
      buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + static_cast<long>(r.n));
      TakeCapsules(buffer, false);
      if (r.err) co_return;
    }
  }

  nc::Task<void> AcceptH2() {
    for (;;) {
      auto [ec, socket] = co_await h2_acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      // Closing the acceptor in the destructor makes the pending accept fail, and that ends this
      // loop.
      if (ec) co_return;
      asio::co_spawn(io, ServeH2Conn(std::make_shared<nc::TcpConn>(std::move(socket))),
                     asio::detached);
    }
  }

  nc::Task<void> ServeH2Conn(nc::ConnPtr conn) {
    namespace srv = tarsel::component::tls::server;
    // Without `h2_tls` the HTTP/2 session runs directly on the TCP connection; with it, `conn` is
    // replaced by the TLS connection once the handshake is through.
    if (options.h2_tls) {
      auto tls = std::make_shared<srv::Conn>(conn);
      auto message = co_await tls->ReadClientHello();
      if (!message) co_return;
      auto hello = srv::ParseClientHello(*message);
      if (!hello) co_return;
      if (co_await tls->Handshake(*hello, *message, credential)) co_return;
      // Sent after the server's handshake call has succeeded, so the client is refused with an
      // alert on an established connection and not by a failed handshake.
      if (options.h2_refuse_alert != 0) {
        (void)co_await tls->SendAlert(options.h2_refuse_alert);
        tls->Close();
        co_return;
      }
      conn = tls;
    }
    {
      auto session = http2::Session::Server(
          conn, [this](http2::ServerRequest& request, http2::ResponseWriter& writer) {
            return TunnelH2(request, writer);
          });
      if (!session) co_return;
      co_await ServeH2(*session);
    }
  }

  // The session is taken by value, so the coroutine keeps it alive for as long as Serve runs.
  static nc::Task<void> ServeH2(std::shared_ptr<http2::Session> session) {
    co_await session->Serve();
  }

  nc::Task<void> TunnelH2(http2::ServerRequest& request, http2::ResponseWriter& writer) {
    // The pseudo-fields are put back in front of the others, so Requests has the same shape for
    // both protocols. ":path" is added only if the client sent one.
    Fields head = {{":method", request.method}, {":authority", request.authority}};
    if (!request.path.empty()) head.emplace_back(":path", request.path);
    head.insert(head.end(), request.fields.begin(), request.fields.end());
    Note([&] { requests.push_back(head); });
    // Over HTTP/2 the protocol is named by the "cf-connect-proto" field and not by ":protocol",
    // and the path is not checked.
    const bool well_formed = request.method == "CONNECT" && !request.authority.empty() &&
                             http2::GetField(request.fields, "cf-connect-proto") == "cf-connect-ip";
    const int status = well_formed ? options.status : 400;
    if (co_await writer.WriteHeader(status)) co_return;
    if (status != 200) co_return;
    h2_stream = request.stream;
    h3_live = nullptr;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> chunk(16384);
    // The handler stays in this loop for the life of the tunnel, reading packets from the request
    // body until the body ends or fails.
    for (;;) {
      auto r = co_await request.body->Read(chunk);
      buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + static_cast<long>(r.n));
      TakeCapsules(buffer, true);
      if (r.err) co_return;
    }
  }

  // With `as_capsule` the bytes are one packet: a datagram on HTTP/3, a capsule on HTTP/2, where
  // three bytes go out as 00 03 and the three. Without it they go onto the stream as they are.
  // When no tunnel is open they are dropped.
  nc::Task<void> SendHere(std::vector<uint8_t> packet, bool as_capsule) {
    if (h3_live) {
      if (as_capsule) {
        (void)h3_live->SendDatagram(h3_stream, packet);
      } else {
        (void)co_await h3_live->Write(h3_stream, packet);
      }
      co_return;
    }
    if (!h2_stream) co_return;
    std::vector<uint8_t> bytes;
    if (as_capsule) {
      ConnectIpServerAppendVarint(bytes, kDatagramCapsuleType);
      ConnectIpServerAppendVarint(bytes, packet.size());
    }
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    (void)co_await h2_stream->Write(bytes);
  }

  nc::Task<void> CloseHere() {
    // The pointer is cleared before the wait, so a Send that runs while the session closes finds
    // no tunnel. HTTP/3 closes the whole session, HTTP/2 resets just the one stream.
    if (auto live = std::exchange(h3_live, nullptr)) co_await live->Close();
    if (auto stream = std::exchange(h2_stream, nullptr)) stream->Reset();
  }

  // Packets read from the device in one go: one flush (HTTP/3) or one stream write (HTTP/2)
  // for all, as a peer that keeps up with its device would send them.
  nc::Task<void> SendTunPackets(std::span<const std::span<const uint8_t>> packets) {
    if (h3_live) {
      if (h3_live->Ended()) co_return;
      // The datagrams are handed to the session below LiveSession one by one, and the single Flush
      // after the loop sends them.
      for (std::span<const uint8_t> packet : packets)
        (void)h3_live->H3().SendDatagram(h3_stream, packet);
      h3_live->Quic().Flush();
      co_return;
    }
    if (!h2_stream) co_return;
    std::vector<uint8_t> bytes;
    for (std::span<const uint8_t> packet : packets) {
      ConnectIpServerAppendVarint(bytes, kDatagramCapsuleType);
      ConnectIpServerAppendVarint(bytes, packet.size());
      bytes.insert(bytes.end(), packet.begin(), packet.end());
    }
    (void)co_await h2_stream->Write(bytes);
  }

  nc::Task<void> ReadTun() {
    constexpr size_t kTunBatch = 32;
    // The duplicate is closed with this coroutine's stream_descriptor, while the caller's own
    // descriptor stays open for Deliver.
    asio::posix::stream_descriptor tun(io, ::dup(options.tun_fd));
    // One read gives one packet, so each needs its own buffer; 65536 bytes hold the largest IP
    // packet. The 32 buffers take 2 MiB.
    std::vector<std::vector<uint8_t>> buffers(kTunBatch, std::vector<uint8_t>(65536));
    std::array<std::span<const uint8_t>, kTunBatch> packets;
    // Non-blocking, so that draining the device stops where it runs dry.
    boost::system::error_code mode;
    tun.non_blocking(true, mode);
    for (;;) {
      // The first read waits for the device; the reads below only collect what is already there.
      auto [ec, n] = co_await tun.async_read_some(asio::buffer(buffers[0]),
                                                  asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      packets[0] = std::span(buffers[0]).first(n);
      // What else the device holds joins the batch.
      size_t count = 1;
      // If non-blocking mode could not be set, a direct read might stall the whole server thread,
      // so each batch then holds one packet.
      while (!mode && count < kTunBatch) {
        const ssize_t more =
            ::read(tun.native_handle(), buffers[count].data(), buffers[count].size());
        if (more <= 0) break;
        packets[count] = std::span(buffers[count]).first(static_cast<size_t>(more));
        ++count;
      }
      // The spans point into `buffers`, so the send has to finish before the next round overwrites
      // them.
      co_await SendTunPackets(std::span(packets).first(count));
    }
  }
};

ConnectIpServer::ConnectIpServer(ConnectIpServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  const auto host = asio::ip::make_address(options.host);
  asio::ip::udp::socket udp(impl_->io, {host, 0});
  // Port 0 let the kernel choose; the number is read here because the socket is moved into the
  // HTTP/3 server below.
  impl_->h3_port = udp.local_endpoint().port();
  impl_->credential = quic::TestCredential(options.key_type);
  quic::ConnectionConfig config;
  config.max_datagram_frame_size = 65535;
  impl_->h3_server = quic::Server::Listen(std::make_shared<nc::UdpConn>(std::move(udp)), config,
                                          {impl_->credential, {"h3"}});
  impl_->h2_acceptor.open(host.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6());
  impl_->h2_acceptor.set_option(asio::socket_base::reuse_address(true));
  // The same port number as HTTP/3 where it is free: one entry reaches both.
  boost::system::error_code ec;
  impl_->h2_acceptor.bind({host, impl_->h3_port}, ec);
  // If another socket holds that TCP port, the kernel picks a different one, so H2Port can differ
  // from H3Port and tests should ask for each.
  if (ec) impl_->h2_acceptor.bind({host, 0});
  impl_->h2_acceptor.listen();
  impl_->h2_port = impl_->h2_acceptor.local_endpoint().port();
  // co_spawn only queues these coroutines; none runs before the thread enters io.run(), so the
  // set-up above needs no lock.
  asio::co_spawn(impl_->io, impl_->AcceptH3(), asio::detached);
  asio::co_spawn(impl_->io, impl_->AcceptH2(), asio::detached);
  if (options.tun_fd >= 0) asio::co_spawn(impl_->io, impl_->ReadTun(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

// The closing runs on the server's thread, which uses the acceptor and the HTTP/3 server. It gets
// five seconds, then the loop is stopped either way. The promise is shared, so it outlives a wait
// that timed out, and the join comes before `impl_` is freed.
ConnectIpServer::~ConnectIpServer() {
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  asio::co_spawn(
      impl_->io,
      [impl = impl_.get(), closed]() -> nc::Task<void> {
        impl->h2_acceptor.close();
        co_await impl->h3_server->Close();
        closed->set_value();
      },
      asio::detached);
  done.wait_for(std::chrono::seconds(5));
  impl_->io.stop();
  impl_->thread.join();
}

uint16_t ConnectIpServer::H3Port() const {
  return impl_->h3_port;
}
uint16_t ConnectIpServer::H2Port() const {
  return impl_->h2_port;
}

std::string ConnectIpServer::PublicKeyBase64() const {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PUBKEY allocates the DER buffer itself, so it is copied and then
  // released with OPENSSL_free. The same credential serves HTTP/3 and HTTP/2, so one key fits
  // both.
  const int n = i2d_PUBKEY(impl_->credential.key.get(), &der);
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return tarsel::common::convert::EncodeBase64(tarsel::common::convert::kStdEncoding, out);
}

// Returns a copy made under the lock, so the caller can go through it while the server adds more.
std::vector<ConnectIpServer::Fields> ConnectIpServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::optional<std::map<uint64_t, uint64_t>> ConnectIpServer::ClientSettings() const {
  std::lock_guard lock(impl_->mu);
  return impl_->client_settings;
}

std::vector<ConnectIpServer::Capsule> ConnectIpServer::Capsules() const {
  std::lock_guard lock(impl_->mu);
  return impl_->capsules;
}

std::vector<std::vector<uint8_t>> ConnectIpServer::Packets() const {
  std::lock_guard lock(impl_->mu);
  return impl_->packets;
}

// `n` counts all packets since the start, not new ones. The condition is tested before waiting, so
// packets that came earlier return true at once.
bool ConnectIpServer::WaitPackets(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->packets.size() >= n; });
}

bool ConnectIpServer::WaitRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

// Returns before anything is sent and reports no failure; a test sees the outcome at the client.
void ConnectIpServer::Send(std::vector<uint8_t> packet) {
  asio::co_spawn(impl_->io, impl_->SendHere(std::move(packet), true), asio::detached);
}

// The bytes get no framing, so a test can send other capsules, several at once or one cut in
// pieces.
void ConnectIpServer::SendStreamBytes(std::vector<uint8_t> bytes) {
  asio::co_spawn(impl_->io, impl_->SendHere(std::move(bytes), false), asio::detached);
}

int ConnectIpServer::H3Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->h3_connections;
}

// Only queues the closing, so the tunnel may still be open when this returns.
void ConnectIpServer::CloseTunnel() {
  asio::co_spawn(impl_->io, impl_->CloseHere(), asio::detached);
}

}  // namespace nerovik::testing
