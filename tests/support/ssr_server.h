#pragma once
// A ShadowsocksR server for tests (Debian packages none): on 127.0.0.1, from threads of its
// own. It undoes one obfuscation ("plain", "http_simple", "http_post", "random_head",
// "tls1.2_ticket_auth"), the stream cipher ("none", "aes-128-cfb", "aes-256-ctr") and one
// protocol ("origin", "auth_sha1_v4", "auth_aes128_md5", "auth_aes128_sha1", "auth_chain_a",
// "auth_chain_b"), then joins the stream to the TCP destination its first bytes name. Datagrams
// on the same UDP port go to the IPv4 destination they name, and its first answer comes back.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nerovik::testing {

struct SsrServerOptions {
  std::string cipher = "none";
  std::string password;
  std::string obfs = "plain";
  std::string protocol = "origin";
  // User id to user key text ("protocol-param" is "id:key"); other ids use the proxy's key.
  std::map<uint32_t, std::string> users;
};

class SsrServer {
 public:
  explicit SsrServer(SsrServerOptions options);
  ~SsrServer();
  SsrServer(const SsrServer&) = delete;
  SsrServer& operator=(const SsrServer&) = delete;

  uint16_t Port() const;
  // Connections that failed a check, with the reason, in arrival order.
  std::vector<std::string> Refusals() const;
  // Connections accepted so far.
  int Accepted() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace nerovik::testing
