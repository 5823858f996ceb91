#pragma once
// The client half: a Transport is one HTTP/2 connection pool to the server, each of its calls
// one tunnel; a Client spreads tunnels over transports within the proxy's limits.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "component/http2/transport.h"
#include "transport/gun/conn.h"

namespace tarsel::transport::gun {

struct Config {
  // Service name or full path; empty is "GunService".
  std::string ServiceName;
  // Empty sends the package default.
  std::string UserAgent;
  // The authority of the calls.
  std::string Host;
  // Seconds without a frame from the server before a health-check ping; 0 sends none.
  int PingInterval = 0;
};

// The connection a transport dials, with the protocol TLS negotiated ("" without TLS or when
// the TLS kind negotiates none that can be checked).
struct DialedConn {
  common::net::conn::ConnPtr conn;
  std::string alpn;
  bool check_alpn = false;
};
using DialFunc = std::function<common::net::conn::Task<Result<DialedConn>>()>;

inline constexpr const char* kDefaultUserAgent = "grpc-go/1.36.0";

class Transport : public std::enable_shared_from_this<Transport> {
 public:
  // `dial` connects to the server (and runs TLS when configured, under its own 5-second
  // bound). A TLS connection that did not choose "h2" is closed and the calls fail with
  // "http2: unexpected ALPN protocol <p>, want h2".
  Transport(DialFunc dial, Config config);

  // A new tunnel on this transport. It never fails: failures come with the first read or
  // write. The connection runs on `ex`.
  std::shared_ptr<Conn> Dial(common::net::conn::Executor ex);
  Error Close();

  // Tunnels open now.
  int64_t Count() const { return count_.load(); }

 private:
  friend class ClientConn;
  Config config_;
  std::string path_;
  component::http2::Transport http_;
  std::atomic<int64_t> count_{0};
};
using TransportPtr = std::shared_ptr<Transport>;

class Client {
 public:
  using Maker = std::function<TransportPtr()>;
  // With all three limits 0, every tunnel shares one transport.
  Client(Maker maker, int max_connections, int min_streams, int max_streams);

  std::shared_ptr<Conn> Dial(common::net::conn::Executor ex);
  // Closes every transport; a later Dial starts a new pool.
  Error Close();
  // The transports made so far.
  std::vector<TransportPtr> Transports();

 private:
  TransportPtr GetTransport();

  std::mutex mutex_;
  Maker maker_;
  int max_connections_;
  int min_streams_;
  int max_streams_;
  std::vector<TransportPtr> transports_;
};

}  // namespace tarsel::transport::gun
