#pragma once
// Peers of the DNS-over-HTTPS tests: a small Python server that hands "dns=" to a DNS server
// over UDP (no Debian DoH server speaks HTTP/1.1), ngtcp2's HTTP/3 server handing out one
// fixed answer (no Debian DoH server speaks HTTP/3), and a certificate for a made-up name of a
// CA made for the test.
#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "component/dns/message/message.h"
#include "component/dns/message/rdata.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::dns::doh_test {

namespace nt = nerovik::testing;

// Answers GET /dns-query?dns=... by asking unbound over UDP; appends to the log one line per
// request: the query's id, whether "dns=" carried padding, and the Authorization field.
inline constexpr char kForwarder[] = R"(
import base64, os, socket, ssl, sys, time, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
port, upstream, log = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
class H(BaseHTTPRequestHandler):
    def do_GET(self):
        q = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)["dns"][0]
        wire = base64.urlsafe_b64decode(q + "=" * (-len(q) % 4))
        with open(log, "a") as f:
            f.write("id=%d padded=%s auth=%s\n" % (int.from_bytes(wire[:2], "big"),
                    "=" in q, self.headers.get("Authorization", "")))
        if os.path.exists(log + ".stall"):  # the test made the server hang
            time.sleep(30)
            return
        if os.path.exists(log + ".html"):  # the test played a captive portal's page
            page = b"<html>\n[DNS] a line the server wrote\n" + b"x" * 5000 + b"</html>\n"
            self.send_response(200)
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)
            return
        if os.path.exists(log + ".big"):  # the test asked for a body no DNS message fits
            self.send_response(200)
            self.send_header("Content-Length", "70000")
            self.end_headers()
            self.wfile.write(bytes(70000))
            return
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(2)
        s.sendto(wire, ("127.0.0.1", upstream))
        answer = s.recv(65535)
        self.send_response(200)
        self.send_header("Content-Type", "application/dns-message")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
    def log_message(self, *args):
        pass
server = ThreadingHTTPServer(("127.0.0.1", port), H)
server.daemon_threads = True
if len(sys.argv) > 5:  # TLS without ALPN: the server offers no HTTP/2
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[4], sys.argv[5])
    server.socket = tls.wrap_socket(server.socket, server_side=True)
server.serve_forever()
)";

// The server certificate names only this, so a client that dials 127.0.0.1 must be told the
// name to verify.
inline constexpr char kDohServerName[] = "doh.nerovik.test";

// ca.pem, and server.pem with server.key: a certificate for kDohServerName signed by that CA.
inline void MakeDohCertificates(const nt::TempDir& dir) {
  nt::Shell("cd " + dir.Path() +
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1"
            " -subj /CN=nv-doh-ca -keyout ca.key -out ca.pem 2>/dev/null"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
            " -subj /CN=" +
            kDohServerName + " -keyout server.key -out server.csr 2>/dev/null" +
            " && printf 'subjectAltName=DNS:" + kDohServerName +
            "' > ext && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key"
            " -CAcreateserial -days 1 -extfile ext -out server.pem 2>/dev/null");
}

// gtlsserver on a free loopback UDP port, answering every path with one file: a packed answer
// with id 0 giving `name` the IPv4 `address`, whatever "dns=" asks. Its certificate is
// server.pem of `dir` (MakeDohCertificates); nothing listens on the same TCP port.
class StaticHttp3Answer {
 public:
  StaticHttp3Answer(const nt::TempDir& dir, const std::string& name, const std::string& address)
      : dir_(dir), port_(nt::FreePort()) {
    Message answer = Message::Query(0, name, component::dns::message::type::kA);
    answer.header.response = true;
    answer.answer.push_back(component::dns::message::MakeRecord(
        name, 300, component::dns::message::A{boost::asio::ip::make_address_v4(address)}));
    auto wire = component::dns::message::Pack(answer);
    nt::Shell("mkdir -p " + dir_.File("www"));
    dir_.Write("www/dns-query", std::string(wire->begin(), wire->end()));
    Start();
  }

  // (Re)starts the server on the same port with `extra` options.
  void Start(std::vector<std::string> extra = {}) {
    Stop();
    std::vector<std::string> argv = {"gtlsserver", "-q", "-d", dir_.File("www")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"127.0.0.1", std::to_string(port_), dir_.File("server.key"),
                             dir_.File("server.pem")});
    server_ = nt::PeerProcess(argv, {.log_file = dir_.File("gtlsserver.log"), .env = {}});
    // UDP has no listening state to wait for; the server binds before it reads its files.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  void Stop() { server_ = nt::PeerProcess(); }

  uint16_t Port() const { return port_; }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/dns-query"; }

 private:
  const nt::TempDir& dir_;
  uint16_t port_;
  nt::PeerProcess server_;
};

}  // namespace tarsel::dns::doh_test
