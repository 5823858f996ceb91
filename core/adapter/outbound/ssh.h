#pragma once
// Ssh: the outbound adapter of "ssh" entries. Every proxied connection is one forwarded TCP
// channel ("direct-tcpip") on a single SSH connection that the adapter makes on first use,
// shares, and makes anew after it ended.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/option_fields.h"
#include "common/net/conn/waiters.h"
#include "common/structure/value.h"
#include "transport/layer/lazy_strand.h"
#include "transport/ssh/client.h"

namespace tarsel::adapter::outbound {

struct SshOption : ServerEntryOption {
  std::string UserName;
  std::string Password;    // empty: no password authentication
  std::string PrivateKey;  // empty: no public-key authentication
  std::string PrivateKeyPassphrase;
  std::vector<std::string> HostKey;
  std::vector<std::string> HostKeyAlgorithms;

  static const common::structure::FieldTable& StructureFields();
};

class Ssh final : public Base {
 public:
  Ssh(BaseOption base, SshOption option, transport::ssh::ClientConfig client);

  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  Error Close() override;

  const std::string& ClientVersion() const { return client_config_.version; }
  // SSH connections made so far (each with its own handshake).
  int Connections() const { return connections_.load(); }

 private:
  using ClientPtr = std::shared_ptr<transport::ssh::Client>;
  // The shared client, made first when there is none; one caller at a time.
  Task<Result<ClientPtr>> connect(context::ContextPtr ctx);
  Task<Result<ClientPtr>> connectHere(context::ContextPtr ctx);
  Task<Result<ClientPtr>> handshake(context::ContextPtr ctx);
  // Clears the shared client once its connection ended.
  static Task<void> watch(std::weak_ptr<Base> adapter, ClientPtr client);

  SshOption option_;
  transport::ssh::ClientConfig client_config_;
  transport::layer::LazyStrand strand_;
  // On the strand:
  common::net::conn::AsyncMutex connecting_;
  ClientPtr client_;
  std::atomic<int> connections_{0};
};

// "SSH-2.0-OpenSSH_" + "8." and a digit 0-8, or "7." and a digit 0-9, each family with
// probability one half; `intn(n)` draws a number below n.
std::string SshClientVersion(const std::function<int(int)>& intn);

// The host-key check of an adapter: with pins, the server's key must equal one of them in wire
// form; without, the first key seen for `addr` is remembered in the cache file and later
// connections must present the same. Fails with "host key mismatch, server send :%s %s".
std::function<Error(const transport::ssh::HostKey&)> SshHostKeyCheck(
    std::string addr, std::vector<transport::ssh::HostKey> pins);

// Errors: "parse host key :<entry>", the not-safe-path error of a key file outside the home
// and safe directories, "open <path>: <reason>", and the key checks of CheckPrivateKey.
Result<std::shared_ptr<Ssh>> NewSsh(const SshOption& option);

}  // namespace tarsel::adapter::outbound
