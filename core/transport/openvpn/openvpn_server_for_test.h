/*
 * Sets up the files and arguments for a real openvpn server and a client configuration that agrees
 * with it. A temporary directory is the shared state: certificates, static keys and the server's
 * log are found there by fixed file names. MakeCA has to run first, because BaseConfig reads its
 * certificates and the server's arguments point to them. ServerArgs then adds key texts to the
 * ClientConfig that BaseConfig returned, so swapping those two would lose the keys. Once a caller
 * has started the server with these arguments, WaitServerUp polls the log until it is ready.
 */
#pragma once
// Debian's openvpn server as a test peer: a throwaway CA, the server's command line for each
// transport and protection (key files made by the server's own --genkey), and the client
// configuration that matches it.
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/netns.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"
#include "transport/openvpn/client_config.h"

namespace tarsel::transport::openvpn {

namespace nt = nerovik::testing;

inline std::string Sh(const std::string& cmd) {
  return nt::Shell(cmd + " 2>&1");
}

// A CA, a server certificate (serverAuth), a client certificate (clientAuth) and a server
// certificate that lacks serverAuth ("badserver").
inline void MakeCA(const nt::TempDir& dir) {
  const std::string d = dir.Path();
  // Without -nodes, openssl would ask for a passphrase for each new key.
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  Sh("cd " + d + " && openssl req -x509 " + ec +
     " -keyout ca.key -out ca.crt -days 2 -subj /CN=test-ca");
  for (const char* who : {"server", "client", "badserver"}) {
    const std::string w = who;
    // The extensions go through a file because openssl x509 -req takes them from -extfile. For
    // "server" it holds serverAuth, the name DNS:server and digitalSignature; "client" and
    // "badserver" get clientAuth and no alternative name.
    dir.Write(w + ".ext",
              std::string("extendedKeyUsage=") +
                  (w == "server" ? "serverAuth\nsubjectAltName=DNS:server\n" : "clientAuth\n") +
                  "keyUsage=digitalSignature\n");
    // Each name serves as file stem and common name, so "client" yields client.key, client.csr and
    // client.crt. Signing needs the ca.key and ca.crt made above.
    Sh("cd " + d + " && openssl req " + ec + " -keyout " + w + ".key -out " + w +
       ".csr -subj /CN=" + w + " && openssl x509 -req -in " + w +
       ".csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -out " + w + ".crt -extfile " + w +
       ".ext");
  }
}

// Returns empty text when the file can't be opened, which WaitServerUp relies on while the log
// doesn't exist yet.
inline std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

enum class Protection { kNone, kTLSAuth, kTLSCrypt, kTLSCryptV2 };

struct PeerCombination {
  bool udp;
  Protection protection;
  const char* cipher;
  std::string name;  // e.g. "UdpTlsCryptAes256Gcm"
};

// Every transport with every protection and every cipher family.
inline std::vector<PeerCombination> PeerCombinations() {
  const std::pair<Protection, const char*> protections[] = {
      {Protection::kNone, "Plain"},
      {Protection::kTLSAuth, "TlsAuth"},
      {Protection::kTLSCrypt, "TlsCrypt"},
      {Protection::kTLSCryptV2, "TlsCryptV2"}};
  const std::pair<const char*, const char*> ciphers[] = {{"AES-256-GCM", "Aes256Gcm"},
                                                         {"CHACHA20-POLY1305", "Chacha20Poly1305"},
                                                         {"AES-256-CBC", "Aes256CbcSha256"}};
  std::vector<PeerCombination> out;
  // The cipher varies fastest and the transport slowest: 2 * 4 * 3 = 24 rows, from
  // "UdpPlainAes256Gcm" to "TcpTlsCryptV2Aes256CbcSha256".
  for (bool udp : {true, false})
    for (const auto& [protection, pname] : protections)
      for (const auto& [cipher, cname] : ciphers)
        out.push_back({udp, protection, cipher, std::string(udp ? "Udp" : "Tcp") + pname + cname});
  return out;
}

// The server's command line for one case; fills the client's key texts to match.
inline std::vector<std::string> ServerArgs(const nt::TempDir& dir, const std::string& local,
                                           bool udp, Protection protection, bool lzo,
                                           ClientConfig& cfg) {
  // The port, SHA256 and the transport must agree with BaseConfig. All three ciphers are offered
  // at once, so a case picks its cipher on the client's side.
  std::vector<std::string> server = {"openvpn",
                                     "--dev",
                                     "tun",
                                     "--server",
                                     "10.8.0.0",
                                     "255.255.255.0",
                                     "--topology",
                                     "subnet",
                                     "--proto",
                                     udp ? "udp4" : "tcp4-server",
                                     "--local",
                                     local,
                                     "--port",
                                     "1194",
                                     "--ca",
                                     dir.File("ca.crt"),
                                     "--cert",
                                     dir.File("server.crt"),
                                     "--key",
                                     dir.File("server.key"),
                                     "--dh",
                                     "none",
                                     "--data-ciphers",
                                     "AES-256-GCM:CHACHA20-POLY1305:AES-256-CBC",
                                     "--auth",
                                     "SHA256",
                                     "--disable-dco",
                                     "--verb",
                                     "4",
                                     "--log",
                                     dir.File("server.log")};
  // Compression changes only the server's arguments; cfg is left as it was.
  if (lzo) server.insert(server.end(), {"--comp-lzo", "yes", "--allow-compression", "yes"});
  switch (protection) {
    case Protection::kNone:
      break;
    case Protection::kTLSAuth:
      Sh("openvpn --genkey secret " + dir.File("ta.key"));
      server.insert(server.end(), {"--tls-auth", dir.File("ta.key"), "0"});
      cfg.TLSAuth = Slurp(dir.File("ta.key"));
      // Both ends share one key file but use opposite directions: the server's argument is 0, so
      // the client takes 1.
      cfg.KeyDirection = "1";
      break;
    case Protection::kTLSCrypt:
      Sh("openvpn --genkey tls-crypt " + dir.File("tc.key"));
      server.insert(server.end(), {"--tls-crypt", dir.File("tc.key")});
      cfg.TLSCrypt = Slurp(dir.File("tc.key"));
      break;
    case Protection::kTLSCryptV2:
      // The client key is wrapped with the server key, so the server key has to exist first; &&
      // keeps that order. Unlike the other modes, each side gets its own file.
      Sh("openvpn --genkey tls-crypt-v2-server " + dir.File("v2s.key") +
         " && openvpn --tls-crypt-v2 " + dir.File("v2s.key") + " --genkey tls-crypt-v2-client " +
         dir.File("v2c.key"));
      server.insert(server.end(), {"--tls-crypt-v2", dir.File("v2s.key")});
      cfg.TLSCryptV2 = Slurp(dir.File("v2c.key"));
      break;
  }
  return server;
}

// Leaves the control channel keys and the cipher unset.
inline ClientConfig BaseConfig(const nt::TempDir& dir, const std::string& server_ip, bool udp) {
  ClientConfig cfg;
  cfg.RemoteHost = server_ip;
  cfg.RemotePort = 1194;
  cfg.Proto = udp ? "udp" : "tcp";
  cfg.CA = Slurp(dir.File("ca.crt"));
  cfg.Cert = Slurp(dir.File("client.crt"));
  cfg.Key = Slurp(dir.File("client.key"));
  cfg.Auth = "SHA256";
  return cfg;
}

// Checks up to 100 times, 100 ms apart, so it gives up after about ten seconds. The text sought is
// the line openvpn logs when its start-up is done.
inline bool WaitServerUp(const nt::TempDir& dir) {
  for (int i = 0; i < 100; ++i) {
    if (Slurp(dir.File("server.log")).find("Initialization Sequence Completed") !=
        std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace tarsel::transport::openvpn
