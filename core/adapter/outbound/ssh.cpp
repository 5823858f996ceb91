/*
 * Carries proxied connections as channels of one shared SSH connection. NewSsh checks the keys and
 * pins of an entry up front and stores them in a client configuration that every handshake uses.
 * DialContext gets the shared client from connect, which moves to the adapter's strand, where
 * connectHere reuses the live client or makes one under a lock. A detached watch then waits for
 * that client to end and clears it, so the next dial connects again. The shared client is touched
 * only on the strand, and Close posts its work there too.
 */
#include "adapter/outbound/ssh.h"

#include <openssl/sha.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "adapter/outbound/conn.h"
#include "adapter/outbound/option_fields.h"
#include "common/convert/base64.h"
#include "common/net/context_conn.h"
#include "component/profile/cachefile/cache_file.h"
#include "constant/path.h"
#include "log/log.h"
#include "transport/layer/on_executor.h"
#include "transport/ssh/private_key.h"

namespace tarsel::adapter::outbound {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace ssh = transport::ssh;
using common::structure::Field;

const common::structure::FieldTable& SshOption::StructureFields() {
  using O = SshOption;
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<O>(),
      {
          Field("UserName", &O::UserName, R"(proxy:"username")"),
          Field("Password", &O::Password, R"(proxy:"password,omitempty")"),
          Field("PrivateKey", &O::PrivateKey, R"(proxy:"private-key,omitempty")"),
          Field("PrivateKeyPassphrase", &O::PrivateKeyPassphrase,
                R"(proxy:"private-key-passphrase,omitempty")"),
          Field("HostKey", &O::HostKey, R"(proxy:"host-key,omitempty")"),
          Field("HostKeyAlgorithms", &O::HostKeyAlgorithms,
                R"(proxy:"host-key-algorithms,omitempty")"),
      },
  });
  return t;
}

// The first draw picks the family and the second the digit: 1 then 3 gives "SSH-2.0-OpenSSH_8.3",
// 0 then 9 gives "SSH-2.0-OpenSSH_7.9".
std::string SshClientVersion(const std::function<int(int)>& intn) {
  // Looks like a common OpenSSH release rather than the library's own text.
  if (intn(2) != 0) return "SSH-2.0-OpenSSH_8." + std::to_string(intn(9));
  return "SSH-2.0-OpenSSH_7." + std::to_string(intn(10));
}

namespace {

// The distribution includes both ends, hence n - 1; n must be at least 1. Each thread has its own
// generator, so no lock is needed.
int SshIntn(int n) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, n - 1)(generator);
}

Error SshHostKeyMismatch(const ssh::HostKey& key) {
  const std::string wire(key.wire.begin(), key.wire.end());
  return Errorf("host key mismatch, server send :%s %s", key.type,
                common::convert::EncodeBase64(common::convert::kStdEncoding, wire));
}

// Storage keys are short: the server's address is hashed.
std::string SshRememberedKeyName(const std::string& addr) {
  // Half of the digest is used: 16 bytes make 32 hex digits, 45 characters with the prefix.
  // Changing this form would orphan the keys already remembered, and their servers would count as
  // first use again.
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(addr.data()), addr.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string name = "ssh-host-key:";
  for (int i = 0; i < 16; ++i) {
    name += hex[digest[i] >> 4];
    name += hex[digest[i] & 15];
  }
  return name;
}

Result<std::string> SshReadKeyFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Read errno at once, before another library call can overwrite it.
    std::string reason = std::strerror(errno);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
    return Errorf("open %s: %s", path, reason);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::function<Error(const ssh::HostKey&)> SshHostKeyCheck(std::string addr,
                                                          std::vector<ssh::HostKey> pins) {
  if (!pins.empty()) {
    return [pins = std::move(pins)](const ssh::HostKey& key) -> Error {
      // Only the wire bytes are compared, so a comment in the configured entry plays no part.
      for (const auto& pin : pins)
        if (pin.wire == key.wire) return {};
      return SshHostKeyMismatch(key);
    };
  }
  // No pins: trust on first use rather than trusting every key, so that a server whose key
  // changed (or a machine in the middle) does not get the password.
  return [addr = std::move(addr)](const ssh::HostKey& key) -> Error {
    auto cache = component::profile::cachefile::Cache();
    const std::string name = SshRememberedKeyName(addr);
    const std::string seen = ssh::FormatHostKey(key);
    auto remembered = cache->GetStorage(name);
    // An empty stored value counts as nothing remembered.
    if (remembered && !remembered->empty()) {
      if (*remembered == seen) return {};
      return SshHostKeyMismatch(key);
    }
    log::Warnln("[SSH] %s has no host-key set: trusting its %s key on first use", addr, key.type);
    // Stored while the handshake is still running, before the login, so the key stays remembered
    // even if the login then fails.
    cache->SetStorage(name, seen);
    return {};
  };
}

Result<std::shared_ptr<Ssh>> NewSsh(const SshOption& option) {
  const std::string addr = JoinServerAddr(option.Server, static_cast<uint16_t>(option.Port));
  ssh::ClientConfig client;
  client.user = option.UserName;
  client.host_key_algorithms = option.HostKeyAlgorithms;
  if (!option.PrivateKey.empty()) {
    std::string key = option.PrivateKey;
    // The option holds either the key's text or a path: anything without this marker, such as
    // "keys/id", is read as a file.
    if (key.find("PRIVATE KEY") == std::string::npos) {
      const constant::Path& paths = constant::GetPath();
      const std::string path = paths.Resolve(key);
      // The check is made on the resolved path, the same one that is opened below.
      if (!paths.IsSafePath(path)) return paths.ErrNotSafePath(path);
      auto text = SshReadKeyFile(path);
      if (!text) return text.error();
      key = *std::move(text);
    }
    std::optional<std::string> passphrase;
    if (!option.PrivateKeyPassphrase.empty()) passphrase = option.PrivateKeyPassphrase;
    // Checked here so that a bad key or pass-phrase fails when the adapter is built, not at the
    // first dial.
    if (Error err = ssh::CheckPrivateKey(key, passphrase)) return err;
    client.private_key = std::move(key);
    client.passphrase = std::move(passphrase);
  }
  if (!option.Password.empty()) client.password = option.Password;
  std::vector<ssh::HostKey> pins;
  for (const auto& entry : option.HostKey) {
    auto key = ssh::ParseAuthorizedKey(entry);
    if (!key) return Errorf("parse host key :%s", entry);
    pins.push_back(*std::move(key));
  }
  client.check_host_key = SshHostKeyCheck(addr, std::move(pins));
  // Drawn once for each adapter, so its reconnects present the same version.
  client.version = SshClientVersion(&SshIntn);

  BaseOption base =
      NewBaseOption(option.Name, addr, constant::AdapterType::Ssh, false, option.Basic);
  return std::make_shared<Ssh>(std::move(base), option, std::move(client));
}

Ssh::Ssh(BaseOption base, SshOption option, ssh::ClientConfig client)
    : Base(std::move(base), option.Basic),
      option_(std::move(option)),
      client_config_(std::move(client)) {}

Task<Result<Ssh::ClientPtr>> Ssh::connect(context::ContextPtr ctx) {
  // Holds the adapter until the work on the strand is done, as connectHere uses its members after
  // suspending.
  auto self = shared_from_this();
  auto on_strand = connectHere(std::move(ctx));
  Result<ClientPtr> client = co_await strand_.Run(std::move(on_strand));
  co_return client;
}

Task<Result<Ssh::ClientPtr>> Ssh::connectHere(context::ContextPtr ctx) {
  // Held across the whole dial and handshake: concurrent first dials wait and share the result.
  co_await connecting_.Lock();
  // Ended is asked as well because a connection may be over before watch has had its turn to clear
  // it.
  if (client_ && !client_->Ended()) {
    ClientPtr c = client_;
    connecting_.Unlock();
    co_return c;
  }
  // Each SSH connection gets a strand of its own.
  const conn::Executor here = co_await asio::this_coro::executor;
  const conn::Executor own = asio::make_strand(here);
  auto handshaking = handshake(ctx);
  Result<ClientPtr> made = co_await transport::layer::OnExecutor(own, std::move(handshaking));
  if (made) {
    client_ = *made;
    connections_.fetch_add(1);
    // The watcher runs on the adapter's strand, where it may change client_, and holds only a weak
    // pointer, so it does not keep the adapter alive.
    asio::co_spawn(here, watch(weak_from_this(), client_), asio::detached);
  }
  // The lock has no guard object, so each way out must unlock by hand; a return without it would
  // leave later dials waiting. After a failure client_ is unchanged and the next caller tries
  // again.
  connecting_.Unlock();
  co_return made;
}

Task<Result<Ssh::ClientPtr>> Ssh::handshake(context::ContextPtr ctx) {
  auto raw = co_await dialer_->DialContext(ctx, "tcp", Addr());
  if (!raw) co_return raw.error();
  conn::ConnPtr carrier = *raw;
  common::net::ContextGuard guard = common::net::SetupContextForConn(ctx, carrier);
  auto made = co_await ssh::Client::Handshake(carrier, client_config_);
  Error err = made ? Error{} : made.error();
  // If the context ended just as the handshake succeeded, err can be set while made holds a
  // client; that client is closed below as well as the carrier.
  co_await guard.Done(&err);
  if (err) {
    if (made) (*made)->Close();
    carrier->Close();
    co_return err;
  }
  co_return *made;
}

Task<void> Ssh::watch(std::weak_ptr<Base> adapter, ClientPtr client) {
  co_await client->Wait();
  client->Close();
  auto self = std::static_pointer_cast<Ssh>(adapter.lock());
  // A dial may already have replaced the ended client with a new one, which must not be cleared.
  if (self && self->client_ == client) self->client_.reset();
}

Task<Result<constant::ConnPtr>> Ssh::DialContext(context::ContextPtr ctx,
                                                 constant::MetadataPtr metadata) {
  auto client = co_await connect(ctx);
  if (!client) co_return client.error();
  // The dial's deadline bounds the channel open too: a destination sshd cannot reach, or a
  // carrier gone silent, would otherwise hold the dial for minutes.
  const conn::Deadline until = ctx && ctx->CanEnd() ? ctx->Deadline() : conn::kNoDeadline;
  // A channel that fails to open ends this dial alone; the shared connection stays for the others.
  auto channel = co_await (*client)->DialTCP(metadata->String(), metadata->DstPort, until);
  if (!channel) co_return channel.error();
  co_return NewConn(*channel, *this);
}

Error Ssh::Close() {
  const std::optional<conn::Executor> here = strand_.IfMade();
  // No strand means no dial was ever started, so there is nothing to close. Otherwise the close is
  // only posted, and this returns before it has run; the captured pointer keeps the adapter alive
  // until then.
  if (!here) return {};
  asio::post(*here, [self = std::static_pointer_cast<Ssh>(shared_from_this())] {
    if (self->client_) self->client_->Close();
  });
  return {};
}

}  // namespace tarsel::adapter::outbound
