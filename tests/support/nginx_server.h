#pragma once
// nginx on free ports, the destination of interop tests: it serves a directory of the test's
// and the locations the test adds, over plain HTTP and, given a certificate, over TLS too. It
// starts with the object (configuration, pid file, logs and temporary files in a directory of
// its own) and stops when the object goes away.
#include <cstdint>
#include <string>

#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace nerovik::testing {

struct NginxOptions {
  // The directory served as the document root (files may be added while nginx runs); empty
  // serves only what `locations` answers.
  std::string root{};
  // Lines added inside the server block, e.g. "location = /generate_204 { return 204; }".
  std::string locations{};
  // Lines added inside the http block, e.g. "gzip on;".
  std::string http{};
  // Lines inside the events block, e.g. "worker_connections 4096;" for many clients at once.
  std::string events{};
  // PEM files; with both, the server also listens with TLS on TlsPort().
  std::string certificate{};
  std::string key{};
  // HTTP/2 on the TLS port (negotiated with ALPN).
  bool http2 = false;
  // The address listened on.
  std::string host = "127.0.0.1";
  // Writes every request to access.log (see AccessLog()), for tests that prove none came.
  bool access_log = false;
};

class NginxServer {
 public:
  explicit NginxServer(NginxOptions options = {});
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Waits (five seconds at most) until nginx accepts connections on every port.
  bool Ready();
  // The plain HTTP port.
  uint16_t Port() const { return port_; }
  // The TLS port; 0 without a certificate.
  uint16_t TlsPort() const { return tls_port_; }
  // "http://<host>:<Port()><path>".
  std::string Url(const std::string& path) const;
  // nginx's error log so far, for failure messages.
  std::string ErrorLog() const;
  // The requests logged so far; empty without `access_log`.
  std::string AccessLog() const;

 private:
  TempDir dir_{"nv-nginx"};
  std::string host_;
  uint16_t port_ = 0;
  uint16_t tls_port_ = 0;
  PeerProcess process_;
};

}  // namespace nerovik::testing
