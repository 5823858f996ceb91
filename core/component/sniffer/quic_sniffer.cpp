#include "component/sniffer/quic_sniffer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "component/quic_wire/hkdf.h"
#include "component/quic_wire/packet_protection.h"
#include "component/sniffer/tls_sniffer.h"
#include "log/log.h"

namespace tarsel::component::sniffer {

namespace quic = quic_wire;

const Error ErrNotQUIC = Error::New("not QUIC");
const Error ErrNotQUICInitial = Error::New("not QUIC initial packet");
const Error ErrQUICDecryptFailed = Error::New("QUIC decryption failed");

namespace {

const Error kShortBuffer = Error::New("short buffer");
const Error kUnexpectedEOF = Error::New("unexpected EOF");
constexpr uint64_t kMaxCryptoData = 65536;
constexpr auto kSniffTimeout = std::chrono::seconds(3);

const std::array<quicStructure, 3> kStructures{{
    {0xff00001d,
     0,
     3,
     {0xaf, 0xbf, 0xec, 0x28, 0x99, 0x93, 0xd2, 0x4c, 0x9e, 0x97,
      0x86, 0xf1, 0x9c, 0x61, 0x11, 0xe0, 0x43, 0x90, 0xa8, 0x99},
     "quic"},
    {0x00000001,
     0,
     3,
     {0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17,
      0x9a, 0xe6, 0xa4, 0xc8, 0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a},
     "quic"},
    {0x6b3343cf,
     1,
     0,
     {0x0d, 0xed, 0xe3, 0xde, 0xf7, 0x00, 0xa6, 0xdb, 0x81, 0x93,
      0x81, 0xbe, 0x6e, 0x26, 0x9d, 0xcb, 0xf9, 0xbd, 0x2e, 0xd9},
     "quicv2"},
}};

// A byte reader that never reads past its end.
struct Reader {
  std::span<const uint8_t> d;
  size_t pos = 0;

  size_t left() const { return d.size() - pos; }
  bool Byte(uint8_t& out) {
    if (left() < 1) return false;
    out = d[pos++];
    return true;
  }
  bool Bytes(uint64_t n, std::span<const uint8_t>& out) {
    if (n > left()) return false;
    out = d.subspan(pos, n);
    pos += n;
    return true;
  }
  // A QUIC variable-length integer.
  bool VarInt(uint64_t& out) {
    uint8_t first;
    if (!Byte(first)) return false;
    size_t len = size_t{1} << (first >> 6);
    if (left() < len - 1) return false;
    out = first & 0x3f;
    for (size_t i = 1; i < len; ++i)
      out = (out << 8) | d[pos++];
    return true;
  }
};

struct PacketDecryption {
  std::vector<uint8_t> plaintext;
  int64_t packet_number = -1;
  Error err;
};

// Removes header protection and opens one Initial packet (data starts at its first byte).
PacketDecryption DecryptInitial(std::span<const uint8_t> data, int64_t pn_offset, int64_t end,
                                int64_t largest, const quicLabels& labels) {
  if (end < pn_offset + 20) return {{}, -1, ErrNotQUIC};
  auto protection = quic::PacketProtection::New(quic::CipherSuite::kAes128GcmSha256,
                                                {labels.key, labels.iv, labels.hp});
  if (!protection) return {{}, -1, protection.error()};
  // Opening works in place; the datagram itself is forwarded untouched.
  std::vector<uint8_t> packet(data.begin(), data.begin() + end);
  auto opened = protection->Open(packet, static_cast<size_t>(pn_offset), largest);
  if (!opened) return {{}, -1, ErrQUICDecryptFailed};
  return {{opened->payload.begin(), opened->payload.end()},
          static_cast<int64_t>(opened->packet_number),
          {}};
}

}  // namespace

const quicStructure* lookupQUICStructure(uint32_t version) {
  for (const auto& s : kStructures)
    if (s.ver == version) return &s;
  return nullptr;
}

std::vector<uint8_t> hkdfExpandLabel(std::span<const uint8_t> secret, const std::string& label,
                                     size_t length) {
  return quic::HkdfExpandLabel(quic::Hash::kSha256, secret, label, length);
}

quicLabels expandLabels(std::span<const uint8_t> conn_id, const quicStructure& s) {
  auto initial = quic::HkdfExtract(quic::Hash::kSha256, s.initialSalt, conn_id);
  auto client = hkdfExpandLabel(initial, "client in", 32);
  return {hkdfExpandLabel(client, s.labelPrefix + " hp", 16),
          hkdfExpandLabel(client, s.labelPrefix + " key", 16),
          hkdfExpandLabel(client, s.labelPrefix + " iv", 12)};
}

void bitmap::setRange(uint64_t start, uint64_t end) {
  if (start > end) log::Fatalln("invalid bitmap range");
  if (start == end) return;
  const size_t need = (end - 1) / 64 + 1;
  if (words_.size() < need) {
    size_t size = 1;
    while (size < need)
      size <<= 1;
    words_.resize(size, 0);
  }
  for (uint64_t i = start; i < end; ++i)
    words_[i / 64] |= uint64_t{1} << (i % 64);
}

uint64_t bitmap::firstUnset(uint64_t start, uint64_t end) const {
  if (start > end) log::Fatalln("invalid bitmap range");
  for (uint64_t i = start; i < end; ++i) {
    if (i / 64 >= words_.size()) return i;
    if (!(words_[i / 64] & (uint64_t{1} << (i % 64)))) return i;
  }
  return end;
}

constant::PacketSenderPtr QUICSniffer::WrapperSender(
    constant::PacketSenderPtr sender, constant::sniffer::ReplaceDomain replace) const {
  return std::make_shared<quicPacketSender>(std::move(sender), std::move(replace));
}

bool quicPacketSender::closed() const {
  std::shared_lock lock(lock_);
  return closed_;
}

std::string quicPacketSender::result() const {
  std::shared_lock lock(lock_);
  return result_;
}

void quicPacketSender::Send(constant::PacketAdapterPtr packet) {
  if (!closed()) {
    if (readQUICData(packet->Data())) close();
  }
  sender_->Send(std::move(packet));
}

Error quicPacketSender::DoSniff(constant::MetadataPtr metadata) {
  std::string name;
  bool timed_out = false;
  {
    std::unique_lock lock(lock_);
    timed_out = !done_.wait_for(lock, kSniffTimeout, [&] { return closed_; });
    name = result_;
  }
  if (timed_out) {
    close();
  } else if (!name.empty() && metadata && replaceDomain_) {
    replaceDomain_(*metadata, name);
  }
  return sender_->DoSniff(std::move(metadata));
}

void quicPacketSender::Close() {
  sender_->Close();
  close();
}

void quicPacketSender::close() {
  std::unique_lock lock(lock_);
  if (closed_) return;
  closed_ = true;
  std::vector<uint8_t>().swap(buffer_);
  receivedCryptoData_ = bitmap();
  contiguousCryptoEnd_ = 0;
  done_.notify_all();
}

Error quicPacketSender::readQUICData(std::span<const uint8_t> datagram) {
  bool not_first = false;
  while (!datagram.empty()) {
    Result<int64_t> size = readQUICPacket(datagram, not_first);
    if (!size) return size.error();
    if (*size <= 0 || *size > static_cast<int64_t>(datagram.size())) return ErrNotQUIC;
    datagram = datagram.subspan(*size);
    not_first = true;
  }
  SniffResult r = tryAssemble();
  if (r.err && r.need == 0) return r.err;
  if (!r.host.empty()) {
    {
      std::unique_lock lock(lock_);
      result_ = r.host;
    }
    close();
  }
  return {};
}

Result<const quicStructure*> quicPacketSender::getQUICStructure(std::span<const uint8_t> v) {
  std::unique_lock lock(lock_);
  if (structure_) return structure_;
  const uint32_t version =
      (uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) | v[3];
  const quicStructure* s = lookupQUICStructure(version);
  if (!s) return ErrNotQUIC;
  structure_ = s;
  return s;
}

Result<int64_t> quicPacketSender::readQUICPacket(std::span<const uint8_t> data, bool not_first) {
  Reader r{data};
  uint8_t first;
  if (!r.Byte(first)) return ErrNotQUIC;
  if (!(first & 0x80)) {
    if (not_first) return static_cast<int64_t>(data.size());
    return ErrNotQUICInitial;
  }
  if (!(first & 0x40)) return ErrNotQUICInitial;
  std::span<const uint8_t> version;
  if (!r.Bytes(4, version)) return ErrNotQUIC;
  auto structure = getQUICStructure(version);
  if (!structure) return structure.error();
  uint8_t dcid_len;
  std::span<const uint8_t> dcid;
  if (!r.Byte(dcid_len) || dcid_len == 0 || !r.Bytes(dcid_len, dcid)) return ErrNotQUIC;
  uint8_t scid_len;
  std::span<const uint8_t> scid;
  if (!r.Byte(scid_len) || !r.Bytes(scid_len, scid)) return ErrNotQUIC;
  const uint8_t type = (first >> 4) & 3;
  if (type == (*structure)->typeRetry) return static_cast<int64_t>(data.size());
  const bool initial = type == (*structure)->typeInitial;
  if (initial) {
    uint64_t token_len;
    std::span<const uint8_t> token;
    if (!r.VarInt(token_len) || !r.Bytes(token_len, token)) return ErrNotQUIC;
  }
  uint64_t length;
  if (!r.VarInt(length) || length > r.left()) return ErrNotQUIC;
  const int64_t pn_offset = static_cast<int64_t>(r.pos);
  const int64_t end = pn_offset + static_cast<int64_t>(length);
  if (!initial) return end;

  Decrypted d = decryptQUICInitialPacket(data, pn_offset, end, dcid);
  if (d.err) {
    if (d.err == ErrQUICDecryptFailed) return end;
    return d.err;
  }
  if (Error err = readQUICFrames(d.plaintext)) return err;
  return end;
}

quicPacketSender::Decrypted quicPacketSender::decryptQUICInitialPacket(
    std::span<const uint8_t> data, int64_t pn_offset, int64_t end,
    std::span<const uint8_t> conn_id) {
  std::unique_lock lock(lock_);
  auto make_key = [&] {
    quicInitialKey k;
    k.destConnID.assign(conn_id.begin(), conn_id.end());
    k.labels = expandLabels(conn_id, *structure_);
    return k;
  };
  if (initialKeys_.empty()) initialKeys_.push_back(make_key());
  bool known_id = false;
  int64_t largest = -1;
  Error last;
  for (auto& k : initialKeys_) {
    known_id |=
        std::equal(k.destConnID.begin(), k.destConnID.end(), conn_id.begin(), conn_id.end());
    largest = std::max(largest, k.largestPacketNumber);
    PacketDecryption p = DecryptInitial(data, pn_offset, end, k.largestPacketNumber, k.labels);
    if (!p.err) {
      k.largestPacketNumber = std::max(k.largestPacketNumber, p.packet_number);
      return {std::move(p.plaintext), {}};
    }
    last = p.err;
  }
  if (known_id) return {{}, last};
  quicInitialKey k = make_key();
  PacketDecryption p = DecryptInitial(data, pn_offset, end, largest, k.labels);
  if (p.err) return {{}, p.err};
  k.largestPacketNumber = p.packet_number;
  if (initialKeys_.size() < 2) {
    initialKeys_.push_back(std::move(k));
  } else {
    initialKeys_[1] = std::move(k);
  }
  return {std::move(p.plaintext), {}};
}

Error quicPacketSender::readQUICFrames(std::span<const uint8_t> plaintext) {
  Reader r{plaintext};
  while (r.left() > 0) {
    if (closed()) return {};
    uint8_t type;
    r.Byte(type);
    if (type == 0x00) {
      while (r.left() > 0 && r.d[r.pos] == 0)
        ++r.pos;
      continue;
    }
    uint64_t v;
    std::span<const uint8_t> bytes;
    switch (type) {
      case 0x01:
        break;
      case 0x02:
      case 0x03: {
        uint64_t count;
        if (!r.VarInt(v) || !r.VarInt(v) || !r.VarInt(count) || !r.VarInt(v)) return kUnexpectedEOF;
        for (uint64_t i = 0; i < count; ++i) {
          if (!r.VarInt(v) || !r.VarInt(v)) return kUnexpectedEOF;
        }
        if (type == 0x03 && (!r.VarInt(v) || !r.VarInt(v) || !r.VarInt(v))) return kUnexpectedEOF;
        break;
      }
      case 0x06: {
        uint64_t offset;
        uint64_t length;
        if (!r.VarInt(offset) || !r.VarInt(length) || !r.Bytes(length, bytes)) {
          return kUnexpectedEOF;
        }
        if (Error err = addCryptoData(offset, bytes)) return err;
        break;
      }
      case 0x1c: {
        uint64_t reason;
        if (!r.VarInt(v) || !r.VarInt(v) || !r.VarInt(reason) || !r.Bytes(reason, bytes)) {
          return kUnexpectedEOF;
        }
        break;
      }
      default:
        return ErrNotQUICInitial;
    }
  }
  return {};
}

Error quicPacketSender::addCryptoData(uint64_t offset, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {};
  if (offset > kMaxCryptoData || offset + bytes.size() > kMaxCryptoData) return kShortBuffer;
  std::unique_lock lock(lock_);
  if (closed_) return {};
  const uint64_t end = offset + bytes.size();
  if (buffer_.size() < end) buffer_.resize(end);
  std::copy(bytes.begin(), bytes.end(), buffer_.begin() + static_cast<int64_t>(offset));
  receivedCryptoData_.setRange(offset, end);
  if (offset <= contiguousCryptoEnd_ && contiguousCryptoEnd_ < end) {
    contiguousCryptoEnd_ = receivedCryptoData_.firstUnset(contiguousCryptoEnd_, buffer_.size());
  }
  return {};
}

SniffResult quicPacketSender::tryAssemble() {
  std::shared_lock lock(lock_);
  if (closed_ || contiguousCryptoEnd_ == 0) return {};
  if (contiguousCryptoEnd_ >= 4) {
    if (buffer_[0] != 1) return SniffFailed(ErrNotClientHello);
    const uint64_t length = (uint64_t{buffer_[1]} << 16) | (uint64_t{buffer_[2]} << 8) | buffer_[3];
    if (length + 4 > kMaxCryptoData) return SniffFailed(kShortBuffer);
  }
  SniffResult r = ReadClientHello(std::span<const uint8_t>(buffer_.data(), contiguousCryptoEnd_));
  if (r.need > 0) {
    if (r.need <= static_cast<int64_t>(kMaxCryptoData)) return {};
    return SniffFailed(kShortBuffer);
  }
  return r;
}

}  // namespace tarsel::component::sniffer
