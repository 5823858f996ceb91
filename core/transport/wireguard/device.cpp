#include "transport/wireguard/device.h"

#include <algorithm>

#include "common/strfmt/sprintf.h"
#include "transport/wireguard/set_text.h"
#include "transport/wireguard/tai64n.h"

namespace tarsel::transport::wireguard {

struct Device::Keypair {
  Key send{};
  Key receive{};
  uint32_t local_index = 0;
  uint32_t remote_index = 0;
  bool initiator = false;
  Clock::time_point created{};
  uint64_t send_counter = 0;
  ReplayWindow replay;
  ~Keypair() {
    Wipe(send);
    Wipe(receive);
  }
};

struct Device::Peer {
  explicit Peer(const Key& public_key) : cookies(public_key) { secrets.public_key = public_key; }
  ~Peer() { Wipe(secrets.preshared_key); }

  uint32_t id = 0;
  PeerSecrets secrets;
  CookieGenerator cookies;
  Handshake handshake;
  std::optional<uint32_t> handshake_index;
  std::optional<Endpoint> endpoint;
  uint16_t persistent_keepalive = 0;
  std::unique_ptr<Keypair> previous, current, next;
  Tai64n last_timestamp{};
  std::optional<Clock::time_point> last_initiation_received;
  std::optional<Clock::time_point> last_initiation_sent;
  std::optional<Clock::time_point> attempt_started;
  bool no_answer_reported = false;
  // Timers; empty when not armed.
  std::optional<Clock::time_point> retry_at, keepalive_at, new_handshake_at, persistent_at,
      zero_keys_at;
  std::deque<std::vector<uint8_t>> queue;
  std::optional<std::chrono::system_clock::time_point> last_handshake;
  uint64_t received_bytes = 0, sent_bytes = 0;
};

namespace {

std::optional<boost::asio::ip::address> PacketAddress(std::span<const uint8_t> p, bool source,
                                                      size_t& length) {
  if (p.empty()) return std::nullopt;
  if (p[0] >> 4 == 4 && p.size() >= 20) {
    length = size_t(p[2]) << 8 | p[3];
    if (length < 20 || length > p.size()) return std::nullopt;
    const uint8_t* a = p.data() + (source ? 12 : 16);
    return boost::asio::ip::address_v4(
        boost::asio::ip::address_v4::bytes_type{a[0], a[1], a[2], a[3]});
  }
  if (p[0] >> 4 == 6 && p.size() >= 40) {
    length = 40 + (size_t(p[4]) << 8 | p[5]);
    if (length > p.size()) return std::nullopt;
    boost::asio::ip::address_v6::bytes_type b;
    std::copy_n(p.data() + (source ? 8 : 24), 16, b.begin());
    return boost::asio::ip::address_v6(b);
  }
  return std::nullopt;
}

std::vector<uint8_t> SourceBytes(const Device::Endpoint& from) {
  std::vector<uint8_t> out;
  if (from.address().is_v4()) {
    auto b = from.address().to_v4().to_bytes();
    out.assign(b.begin(), b.end());
  } else {
    auto b = from.address().to_v6().to_bytes();
    out.assign(b.begin(), b.end());
  }
  out.push_back(static_cast<uint8_t>(from.port() >> 8));
  out.push_back(static_cast<uint8_t>(from.port()));
  return out;
}

size_t PaddedSize(size_t length, uint32_t mtu) {
  size_t last = length;
  if (mtu != 0 && last > mtu) last %= mtu;
  size_t padded = (last + 15) & ~size_t{15};
  if (mtu != 0 && padded > mtu) padded = mtu;
  return length + (padded > last ? padded - last : 0);
}

void Earliest(std::optional<Device::Clock::time_point>& best,
              const std::optional<Device::Clock::time_point>& t) {
  if (t && (!best || *t < *best)) best = t;
}

bool Due(std::optional<Device::Clock::time_point>& timer, Device::Clock::time_point now) {
  if (!timer || *timer > now) return false;
  timer.reset();
  return true;
}

}  // namespace

std::string EndpointText(const Device::Endpoint& endpoint) {
  if (endpoint.address().is_v6())
    return Sprintf("[%s]:%d", endpoint.address().to_string(), endpoint.port());
  return Sprintf("%s:%d", endpoint.address().to_string(), endpoint.port());
}

namespace {

RandomSource SourceOrSystem(RandomSource random) {
  if (random) return random;
  return [](std::span<uint8_t> out) { RandomBytes(out); };
}

}  // namespace

Device::Device(DeviceOptions options, DeviceHooks hooks)
    : options_(std::move(options)),
      hooks_(std::move(hooks)),
      amnezia_(amnezia_settings_, SourceOrSystem(options_.random)) {
  if (options_.workers > 1) workers_ = std::make_unique<CryptWorkers>(options_.workers - 1);
}

Device::~Device() {
  if (identity_) Wipe(identity_->private_key);
}

std::chrono::system_clock::time_point Device::WallNow() const {
  return hooks_.wall_clock ? hooks_.wall_clock() : std::chrono::system_clock::now();
}

std::chrono::milliseconds Device::Jitter() {
  uint32_t r = 0;
  RandomBytes({reinterpret_cast<uint8_t*>(&r), sizeof r});
  const auto range = static_cast<uint32_t>(options_.timers.max_jitter.count()) + 1;
  return std::chrono::milliseconds(r % range);
}

Device::Peer* Device::PeerFor(const Key& public_key) {
  auto it = peers_.find(public_key);
  return it == peers_.end() ? nullptr : it->second.get();
}

Device::Peer& Device::AddPeer(const Key& public_key) {
  auto peer = std::make_unique<Peer>(public_key);
  peer->id = next_peer_id_++;
  if (identity_) peer->secrets.static_static = SharedSecret(identity_->private_key, public_key);
  Peer& ref = *peer;
  peers_by_id_[ref.id] = &ref;
  peers_.emplace(public_key, std::move(peer));
  return ref;
}

void Device::DropIndex(uint32_t index) {
  indices_.erase(index);
}

void Device::DropKeypair(std::unique_ptr<Keypair>& slot) {
  if (!slot) return;
  DropIndex(slot->local_index);
  slot.reset();
}

void Device::ForgetKeys(Peer& peer) {
  DropKeypair(peer.previous);
  DropKeypair(peer.current);
  DropKeypair(peer.next);
  if (peer.handshake_index) DropIndex(*peer.handshake_index);
  peer.handshake_index.reset();
  peer.handshake.Reset();
}

void Device::RemovePeer(const Key& public_key) {
  Peer* peer = PeerFor(public_key);
  if (!peer) return;
  ForgetKeys(*peer);
  allowed_ips_.RemovePeer(peer->id);
  peers_by_id_.erase(peer->id);
  peers_.erase(public_key);
}

uint32_t Device::NewIndex(Peer& peer) {
  for (;;) {
    uint32_t index = 0;
    RandomBytes({reinterpret_cast<uint8_t*>(&index), sizeof index});
    if (indices_.emplace(index, IndexEntry{&peer, nullptr}).second) return index;
  }
}

Error Device::Configure(std::string_view set_text, Clock::time_point now) {
  auto parsed = ParseSetText(set_text);
  if (!parsed) return parsed.error();
  DeviceSetting& setting = *parsed;
  // Checked before anything changes: a text is applied as a whole or not at all.
  if (setting.amnezia.Any()) {
    AmneziaSettings merged = amnezia_settings_;
    setting.amnezia.ApplyTo(merged);
    if (Error err = CheckAmneziaSettings(merged)) return err;
    amnezia_settings_ = std::move(merged);
    amnezia_ = Amnezia(amnezia_settings_, SourceOrSystem(options_.random));
  }
  for (const std::string& key : setting.ignored_keys)
    if (hooks_.log_warning)
      hooks_.log_warning(Sprintf("%s is not supported by this engine and is ignored", key));

  if (setting.private_key) {
    StaticIdentity id;
    id.private_key = *setting.private_key;
    Wipe(*setting.private_key);
    id.public_key = PublicKey(id.private_key);
    if (!identity_ || identity_->public_key != id.public_key) {
      identity_ = id;
      checker_.emplace(id.public_key);
      for (auto& [key, peer] : peers_) {
        ForgetKeys(*peer);
        peer->secrets.static_static = SharedSecret(identity_->private_key, key);
      }
    }
    Wipe(id.private_key);
  }
  if (setting.replace_peers) {
    while (!peers_.empty())
      RemovePeer(peers_.begin()->first);
  }
  for (PeerSetting& p : setting.peers) {
    if (p.remove) {
      RemovePeer(p.public_key);
      continue;
    }
    Peer* peer = PeerFor(p.public_key);
    if (!peer) {
      if (p.update_only) continue;
      peer = &AddPeer(p.public_key);
    }
    if (p.preshared_key) {
      peer->secrets.preshared_key = *p.preshared_key;
      Wipe(*p.preshared_key);
    }
    if (p.endpoint) peer->endpoint = p.endpoint;
    if (p.persistent_keepalive) {
      const bool was_off = peer->persistent_keepalive == 0;
      peer->persistent_keepalive = *p.persistent_keepalive;
      if (peer->persistent_keepalive == 0)
        peer->persistent_at.reset();
      else if (was_off)
        peer->persistent_at = now;  // a keep-alive at once opens the path
    }
    if (p.replace_allowed_ips) allowed_ips_.RemovePeer(peer->id);
    for (const IpPrefix& prefix : p.allowed_ips)
      allowed_ips_.Insert(prefix, peer->id);
  }
  return {};
}

bool Device::Usable(const Keypair* kp, Clock::time_point now) const {
  return kp && now - kp->created < options_.timers.reject_after_time &&
         kp->send_counter < kRejectAfterMessages;
}

void Device::SendPacket(std::span<const uint8_t> packet, Clock::time_point now) {
  size_t length = 0;
  auto destination = PacketAddress(packet, false, length);
  if (!destination) return;
  auto id = allowed_ips_.Lookup(*destination);
  if (!id) return;
  if (auto it = peers_by_id_.find(*id); it != peers_by_id_.end())
    SendToPeer(*it->second, packet.first(length), now);
}

void Device::SendToPeer(Peer& peer, std::span<const uint8_t> packet, Clock::time_point now) {
  if (Usable(peer.current.get(), now) && peer.queue.empty()) {
    Keypair& kp = *peer.current;
    Seal(peer, kp, packet, now);
    if (kp.initiator && (now - kp.created >= options_.timers.rekey_after_time ||
                         kp.send_counter >= kRekeyAfterMessages))
      Initiate(peer, now, false);
    return;
  }
  if (peer.queue.size() >= options_.max_queued_packets) peer.queue.pop_front();
  peer.queue.emplace_back(packet.begin(), packet.end());
  Initiate(peer, now, false);
}

void Device::Flush(Peer& peer, Clock::time_point now) {
  if (!Usable(peer.current.get(), now)) return;
  if (peer.queue.empty()) {
    // The responder may send only after it heard from the new keys: a keep-alive tells it.
    if (peer.current->initiator) Seal(peer, *peer.current, {}, now);
    return;
  }
  while (!peer.queue.empty()) {
    auto packet = std::move(peer.queue.front());
    peer.queue.pop_front();
    Seal(peer, *peer.current, packet, now);
  }
}

void Device::Seal(Peer& peer, Keypair& kp, std::span<const uint8_t> packet, Clock::time_point now) {
  const size_t padded = PaddedSize(packet.size(), options_.mtu);
  const size_t junk = amnezia_.Padding(kTransport);
  const bool deferred = deferring_ && peer.endpoint;
  // Into a buffer kept from the last datagram: no allocation per packet.
  std::vector<uint8_t>& datagram = deferred ? DeferredSlot(*peer.endpoint) : seal_buffer_;
  datagram.resize(junk + kTransportHeaderSize + padded + kAeadTag);
  if (junk) amnezia_.FillRandom(std::span(datagram).first(junk));
  uint8_t* header = datagram.data() + junk;
  WriteTransportHeader({kp.remote_index, kp.send_counter}, header);
  amnezia_.StampHeader(kTransport, {header, kTransportHeaderSize});
  uint8_t* body = header + kTransportHeaderSize;
  std::copy(packet.begin(), packet.end(), body);
  std::fill(body + packet.size(), body + padded, uint8_t{0});
  if (deferred) {
    peer.sent_bytes += datagram.size();
    seal_jobs_.push_back({deferred_count_ - 1, kp.send, kp.send_counter,
                          static_cast<size_t>(body - datagram.data()), padded});
  } else if (!deferring_) {
    AeadSeal(kp.send, kp.send_counter, {body, padded}, {}, body);
    Transmit(peer, datagram);
  }
  ++kp.send_counter;
  peer.keepalive_at.reset();
  if (peer.persistent_keepalive)
    peer.persistent_at = now + std::chrono::seconds(peer.persistent_keepalive);
  if (!packet.empty() && !peer.new_handshake_at)
    peer.new_handshake_at = now + options_.timers.keepalive_timeout + options_.timers.rekey_timeout;
}

std::vector<uint8_t>& Device::DeferredSlot(const Endpoint& to) {
  if (deferred_count_ == deferred_.size()) deferred_.emplace_back();
  Outgoing& out = deferred_[deferred_count_++];
  out.to = to;
  return out.bytes;
}

void Device::SendPackets(std::span<const std::span<const uint8_t>> packets, Clock::time_point now) {
  if (!workers_ || packets.size() < 2) {
    for (const auto& packet : packets)
      SendPacket(packet, now);
    return;
  }
  deferring_ = true;
  for (const auto& packet : packets)
    SendPacket(packet, now);
  deferring_ = false;
  workers_->Run(seal_jobs_.size(), [this](size_t i) {
    SealJob& job = seal_jobs_[i];
    uint8_t* body = deferred_[job.outgoing].bytes.data() + job.body;
    AeadSeal(job.key, job.counter, {body, job.length}, {}, body);
    Wipe(job.key);
  });
  seal_jobs_.clear();
  // The buffers stay for the next batch.
  for (size_t i = 0; i < deferred_count_; ++i)
    if (hooks_.send_datagram) hooks_.send_datagram(deferred_[i].to, deferred_[i].bytes);
  deferred_count_ = 0;
}

void Device::Transmit(Peer& peer, std::span<const uint8_t> datagram) {
  if (!peer.endpoint) return;
  peer.sent_bytes += datagram.size();
  if (deferring_) {
    DeferredSlot(*peer.endpoint).assign(datagram.begin(), datagram.end());
    return;
  }
  if (hooks_.send_datagram) hooks_.send_datagram(*peer.endpoint, datagram);
}

std::vector<uint8_t> Device::Disguise(MessageType type, std::span<uint8_t> message,
                                      CookieGenerator* macs, Clock::time_point now) {
  amnezia_.StampHeader(type, message);
  if (macs) macs->AddMacs(message, now);
  return amnezia_.Pad(type, message);
}

void Device::Initiate(Peer& peer, Clock::time_point now, bool retry) {
  if (!identity_ || !peer.endpoint) return;
  if (!retry) {
    if (peer.retry_at) return;  // one is in flight; its timer retries it
    if (peer.last_initiation_sent &&
        now - *peer.last_initiation_sent < options_.timers.rekey_timeout)
      return;
    peer.attempt_started = now;
    peer.no_answer_reported = false;
  }
  if (peer.handshake_index) DropIndex(*peer.handshake_index);
  const uint32_t index = NewIndex(peer);
  peer.handshake_index = index;
  auto m = peer.handshake.CreateInitiation(*identity_, peer.secrets, index, MakeTai64n(WallNow()));
  if (!m) {
    DropIndex(index);
    peer.handshake_index.reset();
    if (hooks_.log_error) hooks_.log_error("peer public key gives no shared secret");
    return;
  }
  auto bytes = Serialize(*m);
  auto datagram = Disguise(kInitiation, bytes, &peer.cookies, now);
  for (const auto& extra : amnezia_.Preamble(WallNow()))
    Transmit(peer, extra);
  Transmit(peer, datagram);
  peer.last_initiation_sent = now;
  peer.retry_at = now + options_.timers.rekey_timeout + Jitter();
  if (hooks_.log_verbose)
    hooks_.log_verbose(Sprintf("sending handshake initiation to %s", EndpointText(*peer.endpoint)));
}

void Device::OnDatagram(std::span<const uint8_t> d, const Endpoint& from, Clock::time_point now) {
  auto sorted = amnezia_.Sort(d);
  if (!sorted || !identity_) return;
  const auto m = sorted->message;
  switch (sorted->type) {
    case kInitiation:
      OnInitiation(m, from, now);
      break;
    case kResponse:
      OnResponse(m, from, now);
      break;
    case kCookieReply:
      OnCookieReply(m, now);
      break;
    case kTransport:
      OnTransport(m, from, now);
      break;
  }
}

bool Device::PassesLoadCheck(std::span<const uint8_t> d, uint32_t sender, const Endpoint& from,
                             Clock::time_point now) {
  if (now - load_window_start_ >= 1s) {
    load_window_start_ = now;
    load_count_ = 0;
  }
  ++load_count_;
  if (load_count_ <= options_.handshakes_before_cookies) return true;
  const auto source = SourceBytes(from);
  if (checker_->CheckMac2(d, source, now)) return true;
  auto reply = Serialize(checker_->MakeReply(d, sender, source, now));
  auto datagram = Disguise(kCookieReply, reply, nullptr, now);
  if (hooks_.send_datagram) hooks_.send_datagram(from, datagram);
  return false;
}

void Device::OnInitiation(std::span<const uint8_t> d, const Endpoint& from, Clock::time_point now) {
  if (!checker_->CheckMac1(d)) return;
  auto m = ReadInitiation(d);
  if (!m || !PassesLoadCheck(d, m->sender, from, now)) return;
  auto opened = Handshake::OpenInitiation(*m, *identity_);
  if (!opened) return;
  Peer* peer = PeerFor(opened->initiator_public);
  if (!peer) return;
  if (!After(opened->timestamp, peer->last_timestamp)) return;  // a replayed initiation
  if (peer->last_initiation_received && now - *peer->last_initiation_received < 20ms) return;
  if (!peer->handshake.AcceptInitiation(*m, *identity_, peer->secrets)) return;
  peer->last_timestamp = opened->timestamp;
  peer->last_initiation_received = now;
  peer->endpoint = from;

  if (peer->handshake_index) DropIndex(*peer->handshake_index);
  peer->handshake_index.reset();
  peer->retry_at.reset();
  const uint32_t index = NewIndex(*peer);
  auto response = peer->handshake.CreateResponse(peer->secrets, index);
  if (!response) {
    DropIndex(index);
    return;
  }
  auto keys = peer->handshake.DeriveKeys(false);
  auto kp = std::make_unique<Keypair>();
  kp->send = keys.send;
  kp->receive = keys.receive;
  Wipe(keys.send);
  Wipe(keys.receive);
  kp->local_index = index;
  kp->remote_index = m->sender;
  kp->initiator = false;
  kp->created = now;
  indices_[index].keypair = kp.get();
  // Usable for sending once the initiator's first data message confirms it.
  DropKeypair(peer->next);
  peer->next = std::move(kp);
  peer->zero_keys_at = now + 3 * options_.timers.reject_after_time;
  peer->last_handshake = WallNow();

  auto bytes = Serialize(*response);
  Transmit(*peer, Disguise(kResponse, bytes, &peer->cookies, now));
  if (hooks_.log_verbose)
    hooks_.log_verbose(Sprintf("handshake answered for %s", EndpointText(from)));
}

void Device::OnResponse(std::span<const uint8_t> d, const Endpoint& from, Clock::time_point now) {
  if (!checker_->CheckMac1(d)) return;
  auto m = ReadResponse(d);
  if (!m || !PassesLoadCheck(d, m->sender, from, now)) return;
  auto it = indices_.find(m->receiver);
  if (it == indices_.end() || it->second.keypair) return;
  Peer& peer = *it->second.peer;
  if (!peer.handshake.ConsumeResponse(*m, *identity_, peer.secrets)) return;

  auto keys = peer.handshake.DeriveKeys(true);
  auto kp = std::make_unique<Keypair>();
  kp->send = keys.send;
  kp->receive = keys.receive;
  Wipe(keys.send);
  Wipe(keys.receive);
  kp->local_index = m->receiver;
  kp->remote_index = m->sender;
  kp->initiator = true;
  kp->created = now;
  it->second.keypair = kp.get();
  peer.handshake_index.reset();

  DropKeypair(peer.previous);
  if (peer.next) {
    peer.previous = std::move(peer.next);
    DropKeypair(peer.current);
  } else {
    peer.previous = std::move(peer.current);
  }
  peer.current = std::move(kp);
  peer.endpoint = from;
  peer.retry_at.reset();
  peer.attempt_started.reset();
  peer.no_answer_reported = false;
  peer.new_handshake_at.reset();
  peer.zero_keys_at = now + 3 * options_.timers.reject_after_time;
  peer.last_handshake = WallNow();
  if (hooks_.log_verbose)
    hooks_.log_verbose(Sprintf("handshake completed with %s", EndpointText(from)));
  Flush(peer, now);
}

void Device::OnCookieReply(std::span<const uint8_t> d, Clock::time_point now) {
  auto m = ReadCookieReply(d);
  if (!m) return;
  auto it = indices_.find(m->receiver);
  if (it == indices_.end()) return;
  it->second.peer->cookies.ConsumeReply(*m, now);
}

void Device::OnTransport(std::span<const uint8_t> d, const Endpoint& from, Clock::time_point now) {
  auto header = ReadTransportHeader(d);
  if (!header) return;
  auto it = indices_.find(header->receiver);
  if (it == indices_.end() || !it->second.keypair) return;
  Peer& peer = *it->second.peer;
  Keypair& kp = *it->second.keypair;
  if (now - kp.created >= options_.timers.reject_after_time ||
      header->counter >= kRejectAfterMessages)
    return;
  // Into a buffer kept from the last datagram: no allocation per packet.
  if (open_buffer_.size() < d.size() - kMinTransportSize) open_buffer_.resize(d.size());
  const std::span<const uint8_t> plain =
      std::span(open_buffer_).first(d.size() - kMinTransportSize);
  if (!AeadOpen(kp.receive, header->counter, d.subspan(kTransportHeaderSize), {},
                open_buffer_.data()))
    return;
  if (!kp.replay.Accept(header->counter)) return;

  peer.endpoint = from;
  peer.received_bytes += d.size();
  if (peer.next.get() == &kp) {
    // The initiator used the new keys: they are confirmed and replace the current ones.
    DropKeypair(peer.previous);
    peer.previous = std::move(peer.current);
    peer.current = std::move(peer.next);
    Flush(peer, now);
  }
  peer.new_handshake_at.reset();
  if (peer.persistent_keepalive)
    peer.persistent_at = now + std::chrono::seconds(peer.persistent_keepalive);
  if (&kp == peer.current.get() && kp.initiator &&
      now - kp.created >= options_.timers.reject_after_time - options_.timers.keepalive_timeout -
                              options_.timers.rekey_timeout)
    Initiate(peer, now, false);
  if (plain.empty()) return;  // a keep-alive

  if (!peer.keepalive_at) peer.keepalive_at = now + options_.timers.keepalive_timeout;
  size_t length = 0;
  auto source = PacketAddress(plain, true, length);
  if (!source) return;
  auto owner = allowed_ips_.Lookup(*source);
  if (!owner || *owner != peer.id) {
    if (hooks_.log_verbose)
      hooks_.log_verbose(
          Sprintf("packet from %s not allowed for its peer, dropped", source->to_string()));
    return;
  }
  if (hooks_.deliver_packet) hooks_.deliver_packet(plain.first(length));
}

void Device::OnPeerTimers(Peer& peer, Clock::time_point now) {
  if (Due(peer.retry_at, now)) {
    if (peer.attempt_started && now - *peer.attempt_started >= options_.timers.rekey_attempt_time) {
      if (hooks_.log_verbose)
        hooks_.log_verbose(Sprintf(
            "handshake with %s gave up after %d s",
            peer.endpoint ? EndpointText(*peer.endpoint) : "peer",
            static_cast<int>(
                std::chrono::duration_cast<std::chrono::seconds>(options_.timers.rekey_attempt_time)
                    .count())));
      peer.queue.clear();
      peer.attempt_started.reset();
      if (peer.handshake_index) DropIndex(*peer.handshake_index);
      peer.handshake_index.reset();
      peer.handshake.Reset();
    } else {
      if (!peer.no_answer_reported && peer.endpoint && hooks_.log_error) {
        peer.no_answer_reported = true;
        hooks_.log_error(Sprintf("no handshake answer from %s in %d s: check keys and endpoint",
                                 EndpointText(*peer.endpoint),
                                 static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(
                                                      options_.timers.rekey_timeout)
                                                      .count())));
      }
      Initiate(peer, now, true);
    }
  }
  if (Due(peer.new_handshake_at, now)) Initiate(peer, now, false);
  if (Due(peer.keepalive_at, now) && Usable(peer.current.get(), now))
    Seal(peer, *peer.current, {}, now);
  if (Due(peer.persistent_at, now)) {
    SendToPeer(peer, {}, now);
    if (!peer.persistent_at && peer.persistent_keepalive)
      peer.persistent_at = now + std::chrono::seconds(peer.persistent_keepalive);
  }
  if (Due(peer.zero_keys_at, now)) ForgetKeys(peer);
}

void Device::OnTimer(Clock::time_point now) {
  for (auto& [key, peer] : peers_)
    OnPeerTimers(*peer, now);
}

std::optional<Device::Clock::time_point> Device::NextDeadline() const {
  std::optional<Clock::time_point> best;
  for (const auto& [key, peer] : peers_) {
    Earliest(best, peer->retry_at);
    Earliest(best, peer->keepalive_at);
    Earliest(best, peer->new_handshake_at);
    Earliest(best, peer->persistent_at);
    Earliest(best, peer->zero_keys_at);
  }
  return best;
}

std::vector<Device::PeerStatus> Device::Peers() const {
  std::vector<PeerStatus> out;
  for (const auto& [key, peer] : peers_)
    out.push_back(
        {key, peer->endpoint, peer->last_handshake, peer->received_bytes, peer->sent_bytes});
  return out;
}

}  // namespace tarsel::transport::wireguard
