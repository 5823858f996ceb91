/*
 * Seals and opens Shadowsocks 2022 datagrams for both ends. A packet carries a session id and a
 * packet id: the AES methods send them as one encrypted block ahead of the sealed body, the ChaCha
 * methods seal them together with the body. Unpack goes from size check to decryption, body checks
 * and replay window, and stores a new session only after those have passed. The server's Pack
 * relies on an earlier Unpack, which recorded the session that belongs to the client's address.
 */
#include "transport/shadowsocks/ss2022/packet_codec.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "transport/shadowsocks/crypto/errors.h"
#include "transport/shadowsocks/ss2022/wire.h"

namespace tarsel::transport::shadowsocks::ss2022 {

const Error kBadPacket = Error::New("shadowsocks 2022: bad packet");
const Error kReplayedPacket = Error::New("shadowsocks 2022: replayed packet");

namespace {

constexpr uint8_t kTypeClient = 0;
constexpr uint8_t kTypeServer = 1;
constexpr size_t kHeader = 16;  // session id, packet id
constexpr size_t kChachaNonce = 24;
// Sessions unheard of for this long are forgotten, as the listener's UDP flows are.
constexpr int64_t kSessionIdle = 300;

// Big-endian, the counterpart of ReadU64 on the receiving side.
void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

Result<uint64_t> RandomU64() {
  std::array<uint8_t, 8> b{};
  if (Error err = crypto::RandomBytes(b)) return err;
  return ReadU64(b.data());
}

// Writes the body in front of the plaintext at `at`: type, timestamp, the client session id
// for server packets, no padding. Returns the body's length.
Result<size_t> PutBody(std::span<uint8_t> dst, size_t at, uint8_t type, int64_t now,
                       std::optional<uint64_t> client_session, std::span<const uint8_t> plaintext,
                       size_t tag) {
  // Three bytes of plaintext make a body of 14 from a client and 22 from a server, which adds the
  // 8-byte session id. The size check also covers the tag that Seal appends, and comes before
  // anything is written.
  const size_t len = 1 + 8 + (client_session ? 8 : 0) + 2 + plaintext.size();
  if (dst.size() < at + len + tag) return crypto::kShortBuffer;
  uint8_t* p = dst.data() + at;
  *p++ = type;
  PutU64(p, static_cast<uint64_t>(now));
  p += 8;
  if (client_session) {
    PutU64(p, *client_session);
    p += 8;
  }
  *p++ = 0;
  *p++ = 0;
  // memmove, because the plaintext may already lie in dst and overlap its destination. It must not
  // lie where the fields above were just written, as they would have replaced it.
  std::memmove(p, plaintext.data(), plaintext.size());
  return len;
}

// A packet of the ChaCha methods: a random nonce, then the header and the body sealed together
// under it with the one AEAD.
Result<std::span<uint8_t>> PackChacha(std::span<uint8_t> dst,
                                      const std::array<uint8_t, kHeader>& header, uint8_t type,
                                      int64_t now, std::optional<uint64_t> client_session,
                                      std::span<const uint8_t> plaintext,
                                      common::crypto::Aead& aead) {
  const size_t body_at = kChachaNonce + kHeader;
  auto len = PutBody(dst, body_at, type, now, client_session, plaintext, kTagSize);
  if (!len) return len.error();
  if (Error err = crypto::RandomBytes(dst.first(kChachaNonce))) return err;
  std::memcpy(dst.data() + kChachaNonce, header.data(), kHeader);
  // Sealing happens in place and takes in the header, so only the nonce travels in the clear.
  const std::span<const uint8_t> sealed{dst.data() + kChachaNonce, kHeader + *len};
  aead.Seal(dst.data() + kChachaNonce, dst.first(kChachaNonce), sealed);
  return dst.first(kChachaNonce + kHeader + *len + kTagSize);
}

// Checks an opened body and returns the plaintext behind it (and the client session id of a
// server packet).
Result<std::span<uint8_t>> ReadBody(const Method& method, std::span<uint8_t> body, uint8_t type,
                                    uint64_t* client_session) {
  // The pointer doubles as a switch: non-null means the server layout, with 19 fixed bytes instead
  // of 11.
  const size_t fixed = 1 + 8 + (client_session ? 8 : 0) + 2;
  // The type keeps a packet from being accepted by the side that sends that type, even where both
  // directions share a key.
  if (body.size() < fixed || body[0] != type) return kBadPacket;
  if (!method.TimeInWindow(ReadU64(body.data() + 1))) return kBadPacket;
  size_t at = 9;
  if (client_session) {
    *client_session = ReadU64(body.data() + at);
    at += 8;
  }
  // Two bytes, high one first: 01 02 means 258 bytes to skip. PutBody sends no padding, but a peer
  // may. If the padding ends exactly at the body's end, the plaintext is empty.
  const size_t padding = (size_t{body[at]} << 8) | body[at + 1];
  at += 2;
  if (body.size() < at + padding) return kBadPacket;
  return body.subspan(at + padding);
}

}  // namespace

// ---- client ----

Error ClientCodec::Start() {
  // aead_ is assigned last, so it marks a complete setup. After a failure the next Pack starts
  // over with a new id, which is why header_blocks_ is cleared first.
  if (aead_) return {};
  auto id = RandomU64();
  if (!id) return id.error();
  const Method& m = *method_;
  auto aead = m.IsChacha() ? m.ChachaPacketAead(m.UserKey()) : m.PacketAead(m.UserKey(), *id);
  if (!aead) return aead.error();
  if (!m.IsChacha()) {
    header_blocks_.clear();
    for (const auto& key : m.Keys()) {
      auto block = AesBlock::New(key);
      if (!block) return block.error();
      header_blocks_.push_back(std::move(*block));
    }
    // Used for replies: the server encrypts their header with the user's key, not with the first
    // one of the list.
    auto user = AesBlock::New(m.UserKey());
    if (!user) return user.error();
    user_block_.emplace(std::move(*user));
  }
  session_id_ = *id;
  aead_ = std::move(*aead);
  return {};
}

Result<std::span<uint8_t>> ClientCodec::Pack(std::span<uint8_t> dst,
                                             std::span<const uint8_t> plaintext,
                                             const conn::Addr&) {
  if (Error err = Start()) return err;
  const Method& m = *method_;
  std::array<uint8_t, kHeader> header{};
  PutU64(header.data(), session_id_);
  // The id is used up even if packing fails later. Gaps do no harm, but a repeated id would repeat
  // the AEAD nonce, which is taken from this header.
  PutU64(header.data() + 8, next_packet_++);
  if (m.IsChacha())
    return PackChacha(dst, header, kTypeClient, m.Now(), std::nullopt, plaintext, *aead_);
  const size_t identities = m.Keys().size() - 1;
  const size_t body_at = kHeader + kIdentitySize * identities;
  auto len = PutBody(dst, body_at, kTypeClient, m.Now(), std::nullopt, plaintext, kTagSize);
  if (!len) return len.error();
  // The first key encrypts the header, because the server has to read it before it knows the user.
  // With a single key that is the user's key too.
  header_blocks_[0].Encrypt(header, dst.first<kHeader>());
  for (size_t i = 0; i < identities; ++i) {
    // XORing with the plain header, whose packet id changes, makes the identity block differ from
    // packet to packet. The server removes it again after decrypting.
    KeyHash name = HashKey(m.Keys()[i + 1]);
    for (size_t b = 0; b < kIdentitySize; ++b)
      name[b] ^= header[b];
    header_blocks_[i].Encrypt(name, dst.subspan(kHeader + kIdentitySize * i).first<16>());
  }
  uint8_t* body = dst.data() + body_at;
  // The nonce is the header's last 12 bytes: the lower half of the session id and the packet id.
  aead_->Seal(body, std::span(header).subspan(4), {body, *len});
  return dst.first(body_at + *len + kTagSize);
}

// Two server sessions are known at a time, so late packets of the previous one still open after
// the server has begun another.
ClientCodec::ServerSession* ClientCodec::Find(uint64_t id) {
  if (current_ && current_->id == id) return &*current_;
  if (previous_ && previous_->id == id) return &*previous_;
  return nullptr;
}

Result<std::span<uint8_t>> ClientCodec::Unpack(std::span<uint8_t> pkt, const conn::Addr&) {
  if (!aead_) return kBadPacket;  // nothing sent yet, so nothing can be an answer
  const Method& m = *method_;
  std::array<uint8_t, kHeader> header{};
  std::span<uint8_t> sealed;
  std::span<const uint8_t> nonce;
  if (m.IsChacha()) {
    // This minimum also keeps the size subtraction further down from wrapping around.
    if (pkt.size() < kChachaNonce + kHeader + kTagSize) return kBadPacket;
    sealed = pkt.subspan(kChachaNonce);
    nonce = pkt.first(kChachaNonce);
    // The ids are inside the sealed part here, so opening comes first. The AES branch works the
    // other way round: its header yields the session id that selects the key.
    if (Error err = aead_->Open(sealed.data(), nonce, sealed)) return err;
    std::memcpy(header.data(), sealed.data(), kHeader);
  } else {
    if (pkt.size() < kHeader + kTagSize) return kBadPacket;
    user_block_->Decrypt(pkt.first<kHeader>(), header);
  }
  const uint64_t server_id = ReadU64(header.data());
  const uint64_t packet_id = ReadU64(header.data() + 8);
  // A session not seen before is kept only once one of its packets passes every check, so a
  // forged session id cannot push the real one out.
  ServerSession* session = Find(server_id);
  std::optional<ServerSession> candidate;
  if (session == nullptr) {
    candidate.emplace();
    candidate->id = server_id;
    session = &*candidate;
  }
  std::span<uint8_t> body;
  if (m.IsChacha()) {
    body = sealed.subspan(kHeader, sealed.size() - kHeader - kTagSize);
  } else {
    // Derived once per session; a known session brings its AEAD along.
    if (!session->aead) {
      auto aead = m.PacketAead(m.UserKey(), server_id);
      if (!aead) return aead.error();
      session->aead = std::move(*aead);
    }
    sealed = pkt.subspan(kHeader);
    if (Error err = session->aead->Open(sealed.data(), std::span(header).subspan(4), sealed))
      return err;
    body = sealed.first(sealed.size() - kTagSize);
  }
  uint64_t client_session = 0;
  auto plain = ReadBody(m, body, kTypeServer, &client_session);
  if (!plain) return plain.error();
  // An answer to some other client session can open under the same user key, but it is not meant
  // for this one.
  if (client_session != session_id_) return kBadPacket;
  // Last of the checks, so a packet refused above never touches the window.
  if (!session->window.Accept(packet_id)) return kReplayedPacket;
  if (candidate) {
    // With A current, a first packet from B makes A the previous session; one from C then drops A.
    previous_ = std::move(current_);
    current_ = std::move(candidate);
  }
  return *plain;
}

// ---- server ----

Error ServerCodec::Start() {
  // Which of the two gets set depends on the method, and either one means setup is done.
  if (chacha_ || identity_block_) return {};
  const Method& m = service_->method();
  if (m.IsChacha()) {
    auto aead = m.ChachaPacketAead(service_->SingleKey());
    if (!aead) return aead.error();
    chacha_ = std::move(*aead);
  } else {
    // With several users this key still opens the header and identity block; the user's own key is
    // then found through the latter.
    auto block = AesBlock::New(service_->SingleKey());
    if (!block) return block.error();
    identity_block_.emplace(std::move(*block));
  }
  return {};
}

void ServerCodec::Sweep(int64_t now) {
  // Runs at most once a minute, and only when a new session is about to be stored, so idle entries
  // can outlive their limit until then.
  if (now - last_sweep_ < 60) return;
  last_sweep_ = now;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (now - it->second.last_seen > kSessionIdle) {
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  // Has to follow the session pass, since it drops the addresses whose session was just erased.
  for (auto it = by_address_.begin(); it != by_address_.end();) {
    if (!sessions_.count(it->second)) {
      it = by_address_.erase(it);
    } else {
      ++it;
    }
  }
}

Result<std::span<uint8_t>> ServerCodec::Unpack(std::span<uint8_t> pkt, const conn::Addr& from) {
  if (Error err = Start()) return err;
  const Method& m = service_->method();
  const int64_t now = m.Now();
  uint64_t session_id = 0;
  uint64_t packet_id = 0;
  std::span<uint8_t> body;
  // Holds an unknown session while its packet is checked. Returning early discards it, so refused
  // packets leave no entry behind.
  Session fresh;
  Session* session = nullptr;
  if (m.IsChacha()) {
    if (pkt.size() < kChachaNonce + kHeader + kTagSize) return kBadPacket;
    const std::span<uint8_t> sealed = pkt.subspan(kChachaNonce);
    if (Error err = chacha_->Open(sealed.data(), pkt.first(kChachaNonce), sealed)) return err;
    session_id = ReadU64(sealed.data());
    packet_id = ReadU64(sealed.data() + 8);
    body = sealed.subspan(kHeader, sealed.size() - kHeader - kTagSize);
    auto it = sessions_.find(session_id);
    if (it != sessions_.end()) {
      session = &it->second;
    } else {
      fresh.user_key = service_->SingleKey();
      session = &fresh;
    }
  } else {
    const size_t identity = service_->MultiUser() ? kIdentitySize : 0;
    if (pkt.size() < kHeader + identity + kTagSize) return kBadPacket;
    std::array<uint8_t, kHeader> header{};
    identity_block_->Decrypt(pkt.first<kHeader>(), header);
    session_id = ReadU64(header.data());
    packet_id = ReadU64(header.data() + 8);
    const std::vector<uint8_t>* user = &service_->SingleKey();
    if (identity > 0) {
      KeyHash name{};
      identity_block_->Decrypt(pkt.subspan(kHeader).first<kIdentitySize>(), name);
      // Undoes the client's XOR, leaving the hash of the user's key to look up.
      for (size_t b = 0; b < kIdentitySize; ++b)
        name[b] ^= header[b];
      user = service_->User(name);
      if (user == nullptr) return kBadPacket;
    }
    auto it = sessions_.find(session_id);
    // Clients choose session ids themselves, so a known id counts only together with the same
    // user's key.
    if (it != sessions_.end() && it->second.user_key == *user) {
      session = &it->second;
    } else if (it != sessions_.end()) {
      return kBadPacket;  // another user's session id
    } else {
      fresh.user_key = *user;
      auto aead = m.PacketAead(*user, session_id);
      if (!aead) return aead.error();
      fresh.open = std::move(*aead);
      session = &fresh;
    }
    const std::span<uint8_t> sealed = pkt.subspan(kHeader + identity);
    if (Error err = session->open->Open(sealed.data(), std::span(header).subspan(4), sealed))
      return err;
    body = sealed.first(sealed.size() - kTagSize);
  }
  auto plain = ReadBody(m, body, kTypeClient, nullptr);
  if (!plain) return plain.error();
  if (!session->window.Accept(packet_id)) return kReplayedPacket;
  if (session == &fresh) {
    // Erasing is possible here because session points at the local fresh, not into sessions_.
    Sweep(now);
    auto id = RandomU64();
    if (!id) return id.error();
    // Replies run under an id of the server's own, which gives them a key and packet count
    // separate from the client's.
    fresh.server_id = *id;
    if (!m.IsChacha()) {
      auto block = AesBlock::New(fresh.user_key);
      if (!block) return block.error();
      fresh.user_block.emplace(std::move(*block));
      auto seal = m.PacketAead(fresh.user_key, fresh.server_id);
      if (!seal) return seal.error();
      fresh.seal = std::move(*seal);
    }
    // The lookup above missed this id, so the emplace inserts. session must move to the stored
    // entry, as fresh has been moved from.
    session = &sessions_.emplace(session_id, std::move(fresh)).first->second;
  }
  session->last_seen = now;
  // The latest valid packet decides: a client that changes address gets its replies there, and a
  // new session from the same address takes over the entry.
  by_address_[from.String()] = session_id;
  return *plain;
}

Result<std::span<uint8_t>> ServerCodec::Pack(std::span<uint8_t> dst,
                                             std::span<const uint8_t> plaintext,
                                             const conn::Addr& to) {
  const Method& m = service_->method();
  auto at = by_address_.find(to.String());
  if (at == by_address_.end()) return kBadPacket;
  auto it = sessions_.find(at->second);
  if (it == sessions_.end()) return kBadPacket;
  Session& s = it->second;
  std::array<uint8_t, kHeader> header{};
  PutU64(header.data(), s.server_id);
  // Counts per session, and the nonce below contains it, so a value must not come twice under the
  // same seal key.
  PutU64(header.data() + 8, s.next_packet++);
  if (m.IsChacha())
    return PackChacha(dst, header, kTypeServer, m.Now(), it->first, plaintext, *chacha_);
  // it->first is the client's session id; ClientCodec::Unpack compares it with its own. Replies
  // carry no identity headers, so the body starts right behind the header.
  auto len = PutBody(dst, kHeader, kTypeServer, m.Now(), it->first, plaintext, kTagSize);
  if (!len) return len.error();
  s.user_block->Encrypt(header, dst.first<kHeader>());
  uint8_t* body = dst.data() + kHeader;
  s.seal->Seal(body, std::span(header).subspan(4), {body, *len});
  return dst.first(kHeader + *len + kTagSize);
}

}  // namespace tarsel::transport::shadowsocks::ss2022
