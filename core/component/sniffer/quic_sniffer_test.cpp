/*
 * Checks the QUIC sniffer from key derivation up to whole flows. The flow tests build protected
 * Initial packets with testing::InitialPacket, push them through a quicPacketSender and look at
 * its result, its closed state and the counts kept by a recording inner sender. Since the packet
 * builder uses the same expandLabels as the sniffer, an error there could cancel out, so the keys
 * and the start of the protected packets are also compared with published values. The remaining
 * tests cover reordering, coalescing, tampering, refusal and the bitmap.
 */
#include "component/sniffer/quic_sniffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/sniffer/test_hello.h"
#include "component/sniffer/test_quic.h"

namespace tarsel::component::sniffer {
namespace {

// Reads two digits per byte and ignores an odd last digit; std::stoi throws on a pair that does
// not start with a hex digit. Writing the bound as i + 1 < size keeps an empty string from
// underflowing.
std::vector<uint8_t> Hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The published keys below belong to this connection ID, so changing one byte of it invalidates
// all of them.
const std::vector<uint8_t> kRfcDcid = Hex("8394c8f03e515708");

// The client hello of the client Initial in the appendices of RFC 9001 and RFC 9369, as the
// CRYPTO frame that carries it.
const std::vector<uint8_t> kRfcCryptoFrame =
    Hex("060040f1010000ed0303ebf8fa56f12939b9584a3896472ec40bb863cfd3e86804fe3a47f06a2b69484c"
        "00000413011302010000c000000010000e00000b6578616d706c652e636f6dff01000100000a00080006"
        "001d0017001800100007000504616c706e000500050100000000003300260024001d00209370b2c9caa4"
        "7fbabaf4559fedba753de171fa71f50f1ce15d43e994ec74d748002b0003020304000d0010000e040305"
        "0306030203080408050806002d00020101001c00024001003900320408ffffffffffffffff05048000ff"
        "ff07048000ffff0801100104800075300901100f088394c8f03e51570806048000ffff");

// Runs one connection ID through two versions, which must give unrelated keys because salt and
// labels differ. The last check tests the HKDF step by itself, so a failure there points at
// hkdfExpandLabel and not at the salt.
TEST(QUICSniffer, InitialKeysMatchThePublishedValues) {
  struct Case {
    uint32_t version;
    const char* hp;
    const char* key;
    const char* iv;
  } cases[] = {
      {0x00000001, "9f50449e04a0e810283a1e9933adedd2", "1f369613dd76d5467730efcbe3b1a22d",
       "fa044b2f42a3fd3b46fb255c"},
      {0x6b3343cf, "45b95e15235d6f45a6b19cbcb0294ba9", "8b1a0bc121284290a29e0971b5cd045d",
       "91f73e2351d8fa91660e909f"},
  };
  for (const Case& c : cases) {
    quicLabels l = expandLabels(kRfcDcid, *lookupQUICStructure(c.version));
    EXPECT_EQ(l.hp, Hex(c.hp)) << c.version;
    EXPECT_EQ(l.key, Hex(c.key)) << c.version;
    EXPECT_EQ(l.iv, Hex(c.iv)) << c.version;
  }
  // The client initial secret of RFC 9001 from its initial secret (HKDF-Expand-Label).
  EXPECT_EQ(hkdfExpandLabel(Hex("7db5df06e7a69e432496adedb00851923595221596ae2ae9fb8115c1e9ed0a44"),
                            "client in", 32),
            Hex("c00cf151ca5be075ed0ebfb5c80323c42d6b7db67881289af4008f1f6c357aea"));
}

// Stands in for the real sender behind the wrapper and counts calls, which lets a test prove that
// a datagram was passed on whatever the sniff made of it.
class RecordingSender final : public constant::PacketSender {
 public:
  void AddMapping(constant::MetadataPtr, constant::MetadataPtr) override {}
  void Close() override { ++closes; }
  Error DoSniff(constant::MetadataPtr) override {
    ++sniffs;
    return {};
  }
  common::net::conn::Task<void> Process(constant::PacketConnPtr,
                                        std::shared_ptr<constant::WriteBackProxy>) override {
    co_return;
  }
  boost::asio::ip::address RestoreReadFrom(const boost::asio::ip::address& ip) override {
    return ip;
  }
  void Send(constant::PacketAdapterPtr) override { ++sent; }
  int sent = 0, sniffs = 0, closes = 0;
};

// Owns its bytes, and Data() returns a view into them, so the span is valid only while the adapter
// lives.
class Datagram final : public constant::PacketAdapter {
 public:
  explicit Datagram(std::vector<uint8_t> d) : data_(std::move(d)) {}
  std::span<const uint8_t> Data() const override { return data_; }
  void Drop() override {}
  constant::Addr LocalAddr() const override { return {}; }
  common::net::conn::Task<Result<size_t>> WriteBack(std::span<const uint8_t>,
                                                    constant::Addr) override {
    co_return size_t{0};
  }
  std::string Key() const override { return "k"; }
  constant::MetadataPtr Metadata() const override { return nullptr; }

 private:
  std::vector<uint8_t> data_;
};

// One wrapper around one recorder. The order of the members matters: inner must be constructed
// before wrapper, whose initializer uses it. The callback captures this, so a Flow must stay where
// it was created while the wrapper can still call it.
struct Flow {
  std::shared_ptr<RecordingSender> inner = std::make_shared<RecordingSender>();
  std::string applied;
  std::shared_ptr<quicPacketSender> wrapper = std::make_shared<quicPacketSender>(
      inner, [this](constant::Metadata&, const std::string& host) { applied = host; });
  void Send(std::vector<uint8_t> d) { wrapper->Send(std::make_shared<Datagram>(std::move(d))); }
};

TEST(QUICSniffer, ReadsThePublishedClientInitials) {
  struct Case {
    uint32_t version;
    const char* protected_start;
  } cases[] = {
      {0x00000001, "c000000001088394c8f03e5157080000449e7b9aec34"},
      {0x6b3343cf, "d76b3343cf088394c8f03e5157080000449ea0c95e82"},
  };
  for (const Case& c : cases) {
    // The size adds up as an 18-byte header, 4 bytes of packet number, 1162 of padded payload and
    // a 16-byte tag, 1200 in total. The length field covers the last three, 1182 = 0x049e, which
    // appears as 44 9e with the two-byte varint mark.
    auto packet = testing::InitialPacket(c.version, kRfcDcid, 2, kRfcCryptoFrame, 1162);
    ASSERT_EQ(packet.size(), 1200u);
    auto start = Hex(c.protected_start);
    // These 22 bytes run through the masked packet number. The mask is computed from a sample of
    // the ciphertext, so a match also vouches for the start of the encrypted payload.
    EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + start.size()), start);

    Flow flow;
    flow.Send(packet);
    EXPECT_TRUE(flow.wrapper->closed());
    EXPECT_EQ(flow.wrapper->result(), "example.com");
    auto metadata = std::make_shared<constant::Metadata>();
    EXPECT_FALSE(flow.wrapper->DoSniff(metadata));  // found already: no wait
    EXPECT_EQ(flow.applied, "example.com");
    EXPECT_EQ(flow.inner->sent, 1);
    // Finding a name does not end the call in the wrapper: DoSniff goes on to the inner sender as
    // well.
    EXPECT_EQ(flow.inner->sniffs, 1);
  }
}

// Sends the later part of the stream first, under the higher packet number, so neither stream
// offsets nor packet numbers arrive in ascending order.
TEST(QUICSniffer, ReassemblesCryptoFramesInAnyOrder) {
  for (uint32_t version : {0xff00001du, 0x00000001u, 0x6b3343cfu}) {
    auto hello = testing::ClientHello("reordered.example");
    std::vector<uint8_t> head(hello.begin(), hello.begin() + 50);
    std::vector<uint8_t> tail(hello.begin() + 50, hello.end());
    auto dcid = Hex("0011223344556677");
    Flow flow;
    // The hello is 80 bytes long, so this frame holds bytes 50 to 79. With 0 to 49 missing, the
    // sniff must stay open and yield no name yet.
    flow.Send(testing::InitialPacket(version, dcid, 1, testing::CryptoFrame(50, tail), 1100));
    EXPECT_FALSE(flow.wrapper->closed());
    EXPECT_EQ(flow.wrapper->result(), "");
    flow.Send(testing::InitialPacket(version, dcid, 0, testing::CryptoFrame(0, head), 1100));
    EXPECT_EQ(flow.wrapper->result(), "reordered.example") << version;
    EXPECT_EQ(flow.inner->sent, 2);
  }
}

TEST(QUICSniffer, SkipsCoalescedAndTamperedPacketsAndFollowsANewConnectionId) {
  auto hello = testing::ClientHello("coalesced.example");
  auto dcid = Hex("0102030405060708");
  {
    // Initial + Handshake + short-header packet in one datagram.
    Flow flow;
    auto d = testing::InitialPacket(1, dcid, 0, testing::CryptoFrame(0, hello));
    // A version 1 long header of type 2 (Handshake) with a one-byte destination ID, no source ID
    // and a length of 5. The length is what lets a reader step over the packet without being able
    // to decrypt it.
    std::vector<uint8_t> handshake{0xe0, 0, 0, 0, 1, 1, 0xaa, 0, 0x40, 0x05, 1, 2, 3, 4, 5};
    d.insert(d.end(), handshake.begin(), handshake.end());
    // A short header has no length field, so such a packet takes up the rest of the datagram.
    d.insert(d.end(), {0x40, 1, 2, 3});
    flow.Send(d);
    EXPECT_EQ(flow.wrapper->result(), "coalesced.example");
  }
  {
    // A tampered packet is skipped; the next good one still counts.
    Flow flow;
    auto bad = testing::InitialPacket(1, dcid, 0, testing::CryptoFrame(0, hello));
    // The last byte belongs to the GCM tag, so the header still parses and unmasks as before but
    // authentication fails.
    bad.back() ^= 1;
    flow.Send(bad);
    EXPECT_FALSE(flow.wrapper->closed());
    flow.Send(testing::InitialPacket(1, dcid, 1, testing::CryptoFrame(0, hello)));
    EXPECT_EQ(flow.wrapper->result(), "coalesced.example");
  }
  {
    // The first packet under one ID, the rest under a second one.
    Flow flow;
    std::vector<uint8_t> head(hello.begin(), hello.begin() + 30);
    std::vector<uint8_t> tail(hello.begin() + 30, hello.end());
    flow.Send(testing::InitialPacket(1, dcid, 0, testing::CryptoFrame(0, head)));
    // This packet is protected with keys from its own ID, so keys kept from the first packet
    // cannot open it. The CRYPTO offsets still continue at 30, because the stream belongs to the
    // flow and not to the ID.
    flow.Send(testing::InitialPacket(1, Hex("99887766"), 1, testing::CryptoFrame(30, tail)));
    EXPECT_EQ(flow.wrapper->result(), "coalesced.example");
  }
}

TEST(QUICSniffer, EndsTheSniffOnWhatIsNoClientInitialButForwardsEverything) {
  auto hello = testing::ClientHello("x.example");
  auto dcid = Hex("0102030405060708");
  auto unknown_version = testing::InitialPacket(1, dcid, 0, testing::CryptoFrame(0, hello));
  // Byte 4 is the low byte of the version, so the field now reads 2, a number that is not
  // followed. It is not QUIC version 2, whose number is 0x6b3343cf.
  unknown_version[4] = 2;
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    Error err;
  } cases[] = {
      {"short header first", {0x40, 1, 2, 3, 4}, ErrNotQUICInitial},
      {"unknown version", unknown_version, ErrNotQUIC},
      {"crypto beyond 64 KiB",
       testing::InitialPacket(1, dcid, 0,
                              [] {
                                // Frame type 6, then the offset as a four-byte varint (0x80 marks
                                // the size, 0xfde8 = 65000) and the length as a two-byte one
                                // (0x258 = 600). The data would end at 65600, past the limit of
                                // 65536.
                                std::vector<uint8_t> f{0x06, 0x80, 0x00, 0xfd,
                                                       0xe8, 0x42, 0x58};  // 65000, 600
                                f.resize(f.size() + 600, 1);
                                return f;
                              }()),
       {}},
      {"empty datagram tail", {0xc0}, ErrNotQUIC},
  };
  for (const Case& c : cases) {
    Flow flow;
    flow.Send(c.datagram);
    EXPECT_TRUE(flow.wrapper->closed()) << c.name;
    EXPECT_EQ(flow.inner->sent, 1) << c.name;
    // Send returns nothing, so the error is read from a fresh sender through readQUICData. The
    // case with an empty error skips this and checks only that the sniff closed.
    if (c.err) {
      quicPacketSender probe(std::make_shared<RecordingSender>(), {});
      EXPECT_TRUE(Is(probe.readQUICData(c.datagram), c.err)) << c.name;
    }
    flow.Send(testing::InitialPacket(1, dcid, 0, testing::CryptoFrame(0, hello)));
    EXPECT_EQ(flow.wrapper->result(), "") << c.name;  // closed: only forwarded
    EXPECT_EQ(flow.inner->sent, 2) << c.name;
  }
}

// Ranges are half open. The first one starts and ends inside 64-bit words, and the gap before it
// must hold the answer at 0 until it is filled.
TEST(QUICSniffer, BitmapTracksTheContiguousPrefix) {
  bitmap b;
  EXPECT_EQ(b.firstUnset(0, 10), 0u);
  b.setRange(100, 300);
  EXPECT_EQ(b.firstUnset(0, 400), 0u);
  b.setRange(0, 100);
  EXPECT_EQ(b.firstUnset(0, 400), 300u);
  // An empty range must set nothing, not even bit 300; the next line alone would not show that,
  // since 300 is also its end.
  b.setRange(300, 300);
  EXPECT_EQ(b.firstUnset(64, 300), 300u);
  b.setRange(300, 1000);
  EXPECT_EQ(b.firstUnset(5, 2000), 1000u);
}

}  // namespace
}  // namespace tarsel::component::sniffer
