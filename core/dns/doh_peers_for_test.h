#pragma once
// Peers of the DNS-over-HTTPS tests: a small Python server that hands "dns=" to a DNS server
// over UDP (no Debian DoH server speaks HTTP/1.1), and a certificate for a made-up name of a CA
// made for the test.
#include <string>

#include "support/peer_process.h"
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

}  // namespace tarsel::dns::doh_test
