#include "listener/reality/builder.h"

#include "common/net/recording_conn.h"
#include "common/utils/base64.h"
#include "common/utils/hex_value.h"
#include "listener/inner/inner.h"
#include "listener/reality/limited_relay.h"
#include "log/log.h"

namespace tarsel::listener::reality {

namespace conn = common::net::conn;
namespace srv = component::tls::server;

const Error ErrRelayedToDest = Error::New("reality: client relayed to dest");

namespace {

constexpr size_t kShortIdSize = 8;

using common::utils::HexValue;

Error InvalidHexByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  std::string text = Sprintf("encoding/hex: invalid byte: U+%04X", byte);
  if (byte >= 0x20 && byte < 0x7f) text += Sprintf(" '%c'", c);
  return Error::New(std::move(text));
}

// Hexadecimal into the front of an 8-byte id, with the texts the configuration's users know:
// pairs are read first, so a bad digit is named before an odd length.
Error DecodeShortId(const std::string& text, std::array<uint8_t, kShortIdSize>& out) {
  size_t i = 0;
  for (; i + 1 < text.size(); i += 2) {
    const int hi = HexValue(text[i]);
    if (hi < 0) return InvalidHexByte(text[i]);
    const int lo = HexValue(text[i + 1]);
    if (lo < 0) return InvalidHexByte(text[i + 1]);
    out[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (text.size() % 2 == 1) {
    if (HexValue(text.back()) < 0) return InvalidHexByte(text.back());
    return Error::New("encoding/hex: odd length hex string");
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<const Builder>> Builder::Build(const Config& config,
                                                      std::shared_ptr<constant::Tunnel> tunnel) {
  std::shared_ptr<Builder> b(new Builder());
  b->dest_ = config.Dest;
  b->proxy_ = config.Proxy;
  b->server_names_.insert(config.ServerNames.begin(), config.ServerNames.end());

  auto key = common::utils::DecodeRawURLBase64(config.PrivateKey);
  if (!key) return Errorf("decode private key: %w", key.error());
  if (key->size() != b->server_.PrivateKey.size()) return Error::New("invalid private key");
  std::copy(key->begin(), key->end(), b->server_.PrivateKey.begin());

  b->server_.MaxTimeDiff = std::chrono::microseconds(config.MaxTimeDifference);

  for (size_t i = 0; i < config.ShortID.size(); ++i) {
    const std::string& text = config.ShortID[i];
    if (text.size() > 2 * kShortIdSize + 1)
      return Errorf("invalid short_id[%d]: %s", static_cast<int64_t>(i), text);
    std::array<uint8_t, kShortIdSize> id{};
    if (Error err = DecodeShortId(text, id))
      return Errorf("decode short_id[%d] '%s': %w", static_cast<int64_t>(i), text, err);
    b->server_.ShortIds.push_back(id);
  }

  b->upload_ = config.LimitFallbackUpload;
  b->download_ = config.LimitFallbackDownload;
  b->tunnel_ = std::move(tunnel);
  return std::shared_ptr<const Builder>(std::move(b));
}

conn::Task<Result<conn::ConnPtr>> Builder::Handshake(std::shared_ptr<const Builder> self,
                                                     conn::ConnPtr raw) {
  auto recording = std::make_shared<common::net::RecordingConn>(raw);
  auto tls = std::make_shared<srv::Conn>(recording);
  auto message = co_await tls->ReadClientHello();
  std::optional<srv::ClientHelloInfo> hello;
  if (message) {
    if (auto parsed = srv::ParseClientHello(*message)) hello = std::move(*parsed);
  }
  if (hello && self->server_names_.contains(hello->server_name)) {
    if (auto client = srv::OpenRealityToken(*hello, *message, self->server_)) {
      recording->TakeRecorded();
      auto credential = srv::RealityCredential(client->AuthKey);
      if (!credential) co_return credential.error();
      if (Error err = co_await tls->Handshake(*hello, *message, *credential)) co_return err;
      log::Debugln("REALITY client %s authenticated, short id accepted",
                   raw->RemoteAddr().String());
      co_return conn::ConnPtr(tls);
    }
  }

  // Not ours: the site answers whatever the client sent. A client that sent nothing has
  // nothing to show the site.
  std::vector<uint8_t> sent = recording->TakeRecorded();
  if (sent.empty()) co_return message ? ErrRelayedToDest : message.error();
  auto site = co_await inner::HandleTcp(self->tunnel_, self->dest_, self->proxy_);
  if (!site) co_return site.error();
  if (conn::IoResult w = co_await (*site)->Write(sent); w.err) {
    (void)(*site)->Close();
    co_return w.err;
  }
  // The site decides how long the client may stay; a listener's handshake deadline does not.
  // (Until the client leaves it stays among the first to give way when connections run out.)
  (void)raw->SetReadDeadline(conn::kNoDeadline);
  co_await RelayWithLimits(raw, *site, self->upload_, self->download_);
  co_return ErrRelayedToDest;
}

}  // namespace tarsel::listener::reality
