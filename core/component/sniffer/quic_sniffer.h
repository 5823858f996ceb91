/*
 * Declares a sniffer in two parts: a protocol object that answers for network and ports, and a
 * sender wrapper that holds the state of one flow. Send passes a datagram through readQUICData and
 * then forwards it, so the examination runs on live traffic, and DoSniff hands a found name to the
 * replace callback. The packet keys follow from the destination connection ID and the version, so
 * no exchanged secret is needed. CRYPTO bytes may arrive out of order, and a bitmap tells how far
 * the stream is complete.
 */
#pragma once
// The QUIC sniffer: follows the Initial packets of a UDP flow, removes their (public-key)
// protection, reassembles the CRYPTO stream and reads the server name of its client hello.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "component/sniffer/base_sniffer.h"
#include "constant/sniffer/sniffer.h"
#include "constant/tunnel.h"

namespace tarsel::component::sniffer {

extern const Error ErrNotQUIC;            // "not QUIC"
extern const Error ErrNotQUICInitial;     // "not QUIC initial packet"
extern const Error ErrQUICDecryptFailed;  // "QUIC decryption failed"

// typeInitial is the bare two-bit packet type, which belongs in bits 4 and 5 of the first byte.
// Version 2 uses 1, so a client Initial with a 4-byte packet number starts as 0xc0 | 1 << 4 | 3 =
// 0xd3 before header protection.
struct quicStructure {
  uint32_t ver;
  uint8_t typeInitial;
  uint8_t typeRetry;
  std::vector<uint8_t> initialSalt;
  std::string labelPrefix;
};

// hp masks the first byte and the packet number, while key and iv serve AES-128-GCM; their sizes
// are 16, 16 and 12 bytes.
struct quicLabels {
  std::vector<uint8_t> hp, key, iv;
};

struct quicInitialKey {
  std::vector<uint8_t> destConnID;
  quicLabels labels;
  // Starts below 0 because 0 is itself a valid packet number.
  int64_t largestPacketNumber = -1;
};

// The version's description, or null for a version not followed.
const quicStructure* lookupQUICStructure(uint32_t version);
quicLabels expandLabels(std::span<const uint8_t> conn_id, const quicStructure& s);
// Callers pass the label without the "tls13 " prefix that HKDF-Expand-Label puts before it, as in
// "client in".
std::vector<uint8_t> hkdfExpandLabel(std::span<const uint8_t> secret, const std::string& label,
                                     size_t length);

// Which bytes of the CRYPTO stream arrived.
class bitmap {
 public:
  void setRange(uint64_t start, uint64_t end);
  // The end is exclusive, and it is also the answer when nothing in the range is missing.
  uint64_t firstUnset(uint64_t start, uint64_t end) const;

 private:
  std::vector<uint64_t> words_;
};

class QUICSniffer final : public constant::sniffer::Sniffer,
                          public constant::sniffer::MultiPacketSniffer {
 public:
  explicit QUICSniffer(std::shared_ptr<BaseSniffer> base) : base_(std::move(base)) {}

  std::string Protocol() const override { return "quic"; }
  // Refuses a lone buffer: a hello can be spread over several datagrams, which the wrapper from
  // WrapperSender collects.
  SniffResult SniffData(std::span<const uint8_t>) const override {
    return SniffFailed(ErrUnsupportedSniffer);
  }
  constant::NetWork SupportNetwork() const override { return constant::UDP; }
  bool SupportPort(uint16_t port) const override { return base_->SupportPort(port); }
  constant::PacketSenderPtr WrapperSender(constant::PacketSenderPtr sender,
                                          constant::sniffer::ReplaceDomain replace) const override;

 private:
  std::shared_ptr<BaseSniffer> base_;
};

// One flow's wrapper: examines every datagram while the sniff is open, forwards all of them.
class quicPacketSender final : public constant::PacketSender {
 public:
  quicPacketSender(constant::PacketSenderPtr sender, constant::sniffer::ReplaceDomain replace)
      : sender_(std::move(sender)), replaceDomain_(std::move(replace)) {}
  ~quicPacketSender() override { close(); }

  void Send(constant::PacketAdapterPtr packet) override;
  Error DoSniff(constant::MetadataPtr metadata) override;
  void Close() override;
  void AddMapping(constant::MetadataPtr origin, constant::MetadataPtr target) override {
    sender_->AddMapping(std::move(origin), std::move(target));
  }
  common::net::conn::Task<void> Process(
      constant::PacketConnPtr conn, std::shared_ptr<constant::WriteBackProxy> write_back) override {
    return sender_->Process(std::move(conn), std::move(write_back));
  }
  boost::asio::ip::address RestoreReadFrom(const boost::asio::ip::address& ip) override {
    return sender_->RestoreReadFrom(ip);
  }

  // The datagram examination alone (what Send does before forwarding).
  Error readQUICData(std::span<const uint8_t> datagram);
  bool closed() const;
  std::string result() const;

 private:
  struct Decrypted {
    std::vector<uint8_t> plaintext;
    Error err;
  };
  Result<int64_t> readQUICPacket(std::span<const uint8_t> data, bool not_first);
  Result<const quicStructure*> getQUICStructure(std::span<const uint8_t> version);
  Decrypted decryptQUICInitialPacket(std::span<const uint8_t> data, int64_t pn_offset, int64_t end,
                                     std::span<const uint8_t> conn_id);
  Error readQUICFrames(std::span<const uint8_t> plaintext);
  Error addCryptoData(uint64_t offset, std::span<const uint8_t> bytes);
  SniffResult tryAssemble();
  void close();

  constant::PacketSenderPtr sender_;
  constant::sniffer::ReplaceDomain replaceDomain_;

  mutable std::shared_mutex lock_;
  // The _any variant is needed because std::condition_variable cannot wait on a shared_mutex.
  std::condition_variable_any done_;
  const quicStructure* structure_ = nullptr;
  // Keys depend on the connection ID, and a flow may change that ID, so one flow can need several
  // sets.
  std::vector<quicInitialKey> initialKeys_;
  std::vector<uint8_t> buffer_;
  bitmap receivedCryptoData_;
  uint64_t contiguousCryptoEnd_ = 0;
  std::string result_;
  bool closed_ = false;
};

}  // namespace tarsel::component::sniffer
