// A peer that stops using TLS mid-stream and goes on with raw bytes on the socket: the reader's
// TLS connection hands over what it holds (the rest of the record it opened, then the raw bytes
// it already took from the socket) in that order, for OpenSSL on both sides and for the
// engine's own client.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "component/ca/tls_config.h"
#include "component/tls/client.h"
#include "component/tls/engine/conn.h"
#include "component/tls/server_config.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace tarsel::component::tls {
namespace {

namespace nc = common::net::conn;
namespace asio = boost::asio;
namespace nt = nerovik::testing;

enum class Reader { kOpenSslClient, kEngineClient, kOpenSslServer };

struct Handed {
  std::string first;  // what the reader's first read gave
  std::string decrypted;
  std::string undecrypted;
  std::string then_raw;  // read from the socket below afterwards
  uint16_t version = 0;
  bool complete = false;
};

std::string Str(const std::vector<uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

void MakeHandoverCertificate(nt::TempDir& dir) {
  nt::Shell(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
      "-subj /CN=handover.test -keyout " +
      dir.File("key.pem") + " -out " + dir.File("cert.pem") + " 2>/dev/null");
}

// What the writer sends and how the reader reads it.
struct Exchange {
  std::vector<std::string> records;  // one TLS write each
  std::string raw;                   // then straight on the socket
  size_t read_size = 5;              // the reader's one read
  bool one_record_per_read = true;   // the reader expects a switch to raw (as Vision does)
};

// The writer sends the records through TLS and the raw bytes straight on its socket; once all
// are in the reader's socket, the reader reads once and hands over the rest.
Handed HandOver(nt::TempDir& dir, Reader reader, const Exchange& exchange) {
  auto loader = ca::NewTLSKeyPairLoader(dir.Read("cert.pem"), dir.Read("key.pem"));
  EXPECT_TRUE(loader);
  ServerConfig server_config;
  server_config.Certificate = *loader;
  auto server_context = ServerContext::New(std::move(server_config));
  EXPECT_TRUE(server_context);
  auto base = std::make_shared<ca::TLSConfig>();
  base->ServerName = "handover.test";
  base->InsecureSkipVerify = true;
  ca::Option opt;
  opt.TLSConfig = base;
  const ca::TLSConfigPtr client_config = ca::GetTLSConfig(opt).value();

  asio::io_context ioc;
  asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket client_socket(ioc);
  client_socket.connect(acceptor.local_endpoint());
  auto client_raw = std::make_shared<nc::TcpConn>(std::move(client_socket));
  auto server_raw = std::make_shared<nc::TcpConn>(acceptor.accept());

  return nc::RunTask(ioc, [&]() -> nc::Task<Handed> {
    std::shared_ptr<nc::Conn> client;
    RawHandover* client_handover = nullptr;
    if (reader == Reader::kEngineClient) {
      auto engine_client = engine::Client(client_raw, client_config);
      client = engine_client;
      client_handover = engine_client.get();
    } else {
      auto openssl_client = Client(client_raw, client_config).value();
      client = openssl_client;
      client_handover = openssl_client.get();
    }
    auto server = Server(server_raw, *server_context).value();
    // Both handshakes at once: each side waits for the other's flight.
    Error server_err;
    bool server_done = false;
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&]() -> nc::Task<void> {
          server_err = co_await server->HandshakeContext(nullptr);
          server_done = true;
        },
        asio::detached);
    Error client_err;
    if (reader == Reader::kEngineClient) {
      client_err =
          co_await std::static_pointer_cast<engine::Conn>(client)->HandshakeContext(nullptr);
    } else {
      client_err = co_await std::static_pointer_cast<Conn>(client)->HandshakeContext(nullptr);
    }
    while (!server_done) {
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
      co_await pause.async_wait(asio::use_awaitable);
    }
    EXPECT_FALSE(client_err) << client_err.text();
    EXPECT_FALSE(server_err) << server_err.text();

    const bool server_reads = reader == Reader::kOpenSslServer;
    nc::Conn& writer = server_reads ? static_cast<nc::Conn&>(*client) : *server;
    nc::Conn& writer_raw = server_reads ? static_cast<nc::Conn&>(*client_raw) : *server_raw;
    nc::Conn& reading = server_reads ? static_cast<nc::Conn&>(*server) : *client;
    nc::Conn& reading_raw = server_reads ? static_cast<nc::Conn&>(*server_raw) : *client_raw;
    RawHandover& handover = server_reads ? static_cast<RawHandover&>(*server) : *client_handover;

    for (const std::string& text : exchange.records) {
      co_await writer.Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    const std::string& raw = exchange.raw;
    co_await writer_raw.Write(std::span(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
    writer_raw.CloseWrite();
    asio::steady_timer settle(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    co_await settle.async_wait(asio::use_awaitable);

    Handed out;
    if (exchange.one_record_per_read) handover.ReadOneRecordAtATime();
    std::vector<uint8_t> first(exchange.read_size);
    nc::IoResult r = co_await reading.Read(first);
    EXPECT_FALSE(r.err) << r.err.text();
    out.first = std::string(first.begin(), first.begin() + static_cast<ptrdiff_t>(r.n));
    out.version = handover.NegotiatedVersion();
    out.complete = handover.HandshakeComplete();
    out.decrypted = Str(handover.TakeDecrypted());
    out.undecrypted = Str(handover.TakeUndecrypted());
    std::vector<uint8_t> rest(64);
    for (;;) {
      nc::IoResult more = co_await reading_raw.Read(rest);
      out.then_raw += std::string(rest.begin(), rest.begin() + static_cast<ptrdiff_t>(more.n));
      if (more.err) break;
    }
    co_return out;
  }());
}

TEST(RawHandover, GivesTheOpenedRestThenTheRawBytesItHolds) {
  nt::TempDir dir("tls-handover");
  MakeHandoverCertificate(dir);
  const std::pair<const char*, Reader> readers[] = {
      {"openssl client", Reader::kOpenSslClient},
      {"engine client", Reader::kEngineClient},
      {"openssl server", Reader::kOpenSslServer},
  };
  for (const auto& [name, reader] : readers) {
    SCOPED_TRACE(name);
    const Handed h = HandOver(dir, reader, Exchange{{"hello world"}, "RAW!"});
    EXPECT_EQ(h.first, "hello");
    EXPECT_EQ(h.decrypted, " world");
    // Both had arrived before the read, so the connection took the raw bytes with the record.
    EXPECT_EQ(h.undecrypted, "RAW!");
    EXPECT_EQ(h.then_raw, "");
    EXPECT_EQ(h.version, 0x0304);
    EXPECT_TRUE(h.complete);
  }
}

// Raw bytes shaped like a whole record (an inner TLS record after the switch) stay unopened
// when the reader asked for one record per read, however large its read.
TEST(RawHandover, LeavesARecordShapedRawRestUnopened) {
  nt::TempDir dir("tls-handover-record");
  MakeHandoverCertificate(dir);
  const std::string inner_record = std::string("\x17\x03\x03\x00\x04", 5) + "RAW!";
  const std::pair<const char*, Reader> readers[] = {
      {"openssl client", Reader::kOpenSslClient},
      {"engine client", Reader::kEngineClient},
      {"openssl server", Reader::kOpenSslServer},
  };
  for (const auto& [name, reader] : readers) {
    SCOPED_TRACE(name);
    const Handed h = HandOver(dir, reader, Exchange{{"hello world"}, inner_record, 64});
    EXPECT_EQ(h.first, "hello world");
    EXPECT_EQ(h.decrypted, "");
    EXPECT_EQ(h.undecrypted, inner_record);
    EXPECT_EQ(h.then_raw, "");
  }
}

// Without a switch to expect, records already received come out of one read together (a bulk
// transfer then writes them on in one call).
TEST(RawHandover, OpensTheRecordsAlreadyReceivedInOneRead) {
  nt::TempDir dir("tls-handover-batch");
  MakeHandoverCertificate(dir);
  const std::pair<const char*, Reader> readers[] = {
      {"openssl client", Reader::kOpenSslClient},
      {"openssl server", Reader::kOpenSslServer},
  };
  for (const auto& [name, reader] : readers) {
    SCOPED_TRACE(name);
    const Handed h = HandOver(dir, reader, Exchange{{"one ", "two ", "three"}, "", 64, false});
    EXPECT_EQ(h.first, "one two three");
    EXPECT_EQ(h.decrypted, "");
    EXPECT_EQ(h.undecrypted, "");
  }
}

}  // namespace
}  // namespace tarsel::component::tls
