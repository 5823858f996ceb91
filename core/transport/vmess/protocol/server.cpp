#include "transport/vmess/protocol/server.h"

#include <algorithm>
#include <cstring>

#include "transport/socks5/read_addr.h"

namespace tarsel::transport::vmess::protocol {

namespace conn = common::net::conn;

const Error kErrUnknownUser = Error::New("vmess: invalid user");
const Error kErrReplay = Error::New("vmess: replayed request");

namespace {

const Error kErrAuthTime = Error::New("vmess: auth id outside the time window");
const Error kErrSecurity = Error::New("vmess: unsupported body security");

}  // namespace

struct Server::Match {
  const User* user = nullptr;
};

Server::Server(const std::vector<ServerUser>& users, Clock clock)
    : clock_(std::move(clock)), replay_(std::make_shared<ReplaySet>()) {
  std::map<std::string, size_t> by_name;
  // The primary id and the alternate ids of each user; none for a user without alternates.
  std::vector<std::vector<Id>> legacy_ids;
  for (const ServerUser& u : users) {
    User entry;
    entry.name = u.name;
    entry.id = MakeId(u.uuid);
    entry.auth_id_key = AuthIdKey(entry.id);
    std::vector<Id> ids;
    if (u.alter_id > 0) {
      ids.push_back(entry.id);
      for (const Id& alter : AlterIds(entry.id, u.alter_id))
        ids.push_back(alter);
    }
    auto [it, added] = by_name.emplace(u.name, users_.size());
    if (added) {
      users_.push_back(std::move(entry));
      legacy_ids.push_back(std::move(ids));
    } else {
      users_[it->second] = std::move(entry);
      legacy_ids[it->second] = std::move(ids);
    }
  }
  if (std::any_of(legacy_ids.begin(), legacy_ids.end(),
                  [](const auto& ids) { return !ids.empty(); }))
    legacy_ = std::make_shared<LegacyAuthTable>(std::move(legacy_ids));
}

Result<Server::Match> Server::MatchAead(std::span<const uint8_t, kAuthIdSize> auth) const {
  for (const User& u : users_) {
    std::optional<int64_t> t = OpenAuthId(u.auth_id_key, auth);
    if (!t) continue;
    const int64_t now = clock_();
    if (*t > now + kReplayWindowSeconds || *t < now - kReplayWindowSeconds) return kErrAuthTime;
    Bytes16 key;
    std::memcpy(key.data(), auth.data(), key.size());
    if (!replay_->Add(key, now)) return kErrReplay;
    return Match{&u};
  }
  return Match{};
}

const Server::User* Server::MatchLegacy(std::span<const uint8_t, kAuthIdSize> auth,
                                        int64_t* timestamp) const {
  if (!legacy_) return nullptr;
  std::optional<LegacyAuthTable::Owner> owner = legacy_->Find(auth, clock_());
  if (!owner) return nullptr;
  *timestamp = owner->timestamp;
  return &users_[owner->user];
}

conn::Task<Result<Server::Accepted>> Server::Accept(conn::ConnPtr c) const {
  std::array<uint8_t, kAuthIdSize> auth;
  if (Error err = co_await socks5::ReadFull(*c, auth)) co_return err;

  Result<Match> aead = MatchAead(auth);
  if (!aead) co_return aead.error();
  const User* user = aead->user;
  std::vector<uint8_t> plain;
  int64_t timestamp = 0;
  if (user) {
    std::array<uint8_t, kSealedLengthSize + kConnectionNonceSize> head;
    if (Error err = co_await socks5::ReadFull(*c, head)) co_return err;
    const std::span<const uint8_t, kSealedLengthSize> sealed_length(head.data(), kSealedLengthSize);
    const std::span<const uint8_t, kConnectionNonceSize> nonce(head.data() + kSealedLengthSize,
                                                               kConnectionNonceSize);
    Result<uint16_t> length = OpenAeadLength(user->id, auth, sealed_length, nonce);
    if (!length) co_return length.error();
    std::vector<uint8_t> sealed(size_t{*length} + kTagSize);
    if (Error err = co_await socks5::ReadFull(*c, sealed)) co_return err;
    Result<std::vector<uint8_t>> opened = OpenAeadPayload(user->id, auth, nonce, sealed);
    if (!opened) co_return opened.error();
    plain = std::move(*opened);
  } else {
    user = MatchLegacy(auth, &timestamp);
    if (!user) co_return kErrUnknownUser;
    AesCfb cfb(user->id.cmd_key, LegacyHeaderIv(timestamp), false);
    plain.resize(kRequestPrefix);
    if (Error err = co_await socks5::ReadFull(*c, plain)) co_return err;
    cfb.Apply(plain.data(), plain.size());
    Result<size_t> length = RequestLength(plain);
    if (!length) co_return length.error();
    plain.resize(*length);
    std::span<uint8_t> rest = std::span(plain).subspan(kRequestPrefix);
    if (Error err = co_await socks5::ReadFull(*c, rest)) co_return err;
    cfb.Apply(rest.data(), rest.size());
  }
  Result<RequestHeader> h = DecodeRequest(plain);
  if (!h) co_return h.error();
  if (!KnownSecurity(h->security)) co_return kErrSecurity;

  const bool is_aead = aead->user != nullptr;
  // A legacy auth hash is the same for every request of a user within one second, so it cannot
  // tell a replay; the body key and IV the client drew for this request can.
  if (!is_aead) {
    Bytes16 session;
    for (size_t i = 0; i < session.size(); ++i)
      session[i] = h->body_key[i] ^ h->body_iv[i];
    if (!replay_->Add(session, clock_())) co_return kErrReplay;
  }
  BodyParams params;
  params.security = h->security;
  params.option = h->option;
  params.packet = h->command == kCommandUDP;
  params.request_key = h->body_key;
  params.request_iv = h->body_iv;
  const ResponseKeys keys = MakeResponseKeys(*h, is_aead);
  std::vector<uint8_t> prefix;
  std::optional<AesCfb> response_cfb;
  if (is_aead) {
    prefix = SealAeadResponse(keys, h->response_auth);
  } else {
    // The legacy response header is the start of the response stream's AES-CFB.
    prefix = {h->response_auth, 0, 0, 0};
    response_cfb.emplace(keys.key, keys.iv, true);
    response_cfb->Apply(prefix.data(), prefix.size());
  }
  ChunkSealer sealer(params, keys.key, keys.iv,
                     h->security == kSecurityAes128Cfb ? std::move(response_cfb) : std::nullopt);
  BodyConn::OpenerMaker opener = [params, key = h->body_key, iv = h->body_iv] {
    return ChunkOpener(params, key, iv);
  };
  Accepted a;
  a.user = user->name;
  a.command = h->command;
  a.destination = h->destination;
  a.body = std::make_shared<BodyConn>(std::move(c), std::move(sealer), std::move(opener),
                                      std::move(prefix), nullptr);
  co_return a;
}

}  // namespace tarsel::transport::vmess::protocol
