// Datagrams between a client codec and a server codec, without sockets: every method, users,
// and what each side drops.
#include "transport/shadowsocks/ss2022/packet_codec.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarsel::transport::shadowsocks::ss2022 {
namespace {

constexpr char kKey16[] = "AAECAwQFBgcICQoLDA0ODw==";
constexpr char kKey32[] = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
constexpr char kUserA[] = "QEFCQ0RFRkdISUpLTE1OTw==";
constexpr char kUserB[] = "UFFSU1RVVldYWVpbXF1eXw==";

// The name and password must be valid. A skew other than zero shifts the clock this method reads,
// so one side of a test can run ahead of the other: with 29 it sees the system time plus 29
// seconds.
MethodPtr NewMethod(const std::string& name, const std::string& password, int64_t skew = 0) {
  auto m = Method::New(name, password, [skew] { return SystemClock() + skew; });
  EXPECT_TRUE(m) << m.error().text();
  return *m;
}

const conn::Addr kClientAddr = conn::Addr::Udp(boost::asio::ip::make_address("127.0.0.1"), 4000);

std::vector<uint8_t> Plain(const char* text) {
  std::vector<uint8_t> p = {1, 9, 9, 9, 9, 0, 53};
  p.insert(p.end(), text, text + std::strlen(text));
  return p;
}

std::string PlainText(const char* text) {
  const auto p = Plain(text);
  return {p.begin(), p.end()};
}

// Seals with `from` and opens a copy with `to`; the plaintext or the error's text.
template <typename From, typename To>
std::string Carry(From& from, To& to, const std::vector<uint8_t>& plain,
                  std::vector<uint8_t>* wire = nullptr) {
  // Pack returns a view into block, so block must outlive packet.
  std::vector<uint8_t> block(plain.size() + kMaxPacketOverhead);
  auto packet = from.Pack(block, plain, kClientAddr);
  // The prefix tells a failure to seal from a refusal by the receiver, whose text is returned
  // bare.
  if (!packet) return "pack: " + packet.error().text();
  std::vector<uint8_t> copy(packet->begin(), packet->end());
  // Taken before Unpack, which opens in place: a replay needs the bytes as they were sealed.
  if (wire) *wire = copy;
  auto opened = to.Unpack(copy, kClientAddr);
  if (!opened) return opened.error().text();
  return std::string(opened->begin(), opened->end());
}

// Each case runs new codecs through two datagrams up, a replay of the first, one answer down and a
// replay of that. In the last case the server has an identity key and two users, and the client
// names the second user.
TEST(PacketCodec, ClientAndServerTalkForEveryMethodAndDropReplays) {
  struct Case {
    const char* method;
    std::string server_password;
    std::string client_password;
  } cases[] = {
      {"2022-blake3-aes-128-gcm", kKey16, kKey16},
      {"2022-blake3-aes-256-gcm", kKey32, kKey32},
      {"2022-blake3-aes-128-ccm", kKey16, kKey16},
      {"2022-blake3-aes-256-ccm", kKey32, kKey32},
      {"2022-blake3-chacha20-poly1305", kKey32, kKey32},
      {"2022-blake3-aes-128-gcm", std::string(kKey16) + ":" + kUserA + ":" + kUserB,
       std::string(kKey16) + ":" + kUserB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.client_password);
    ClientCodec client(NewMethod(c.method, c.client_password));
    ServerCodec server(std::make_shared<const Service>(NewMethod(c.method, c.server_password)));
    const auto up = Plain("up");
    std::vector<uint8_t> first;
    EXPECT_EQ(Carry(client, server, up, &first), std::string(up.begin(), up.end()));
    EXPECT_EQ(Carry(client, server, Plain("again")), PlainText("again"));
    // The first datagram once more: its packet id was taken.
    auto opened = server.Unpack(first, kClientAddr);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(Is(opened.error(), kReplayedPacket)) << opened.error().text();

    // An answer can be sealed only now: the server finds the session by the address that the
    // earlier Unpack saw.
    std::vector<uint8_t> answer;
    const auto down = Plain("down");
    EXPECT_EQ(Carry(server, client, down, &answer), std::string(down.begin(), down.end()));
    auto again = client.Unpack(answer, kClientAddr);
    ASSERT_FALSE(again);
    EXPECT_TRUE(Is(again.error(), kReplayedPacket)) << again.error().text();
  }
}

// Only the client's clock is skewed. The cases at 29 and 31 seconds sit on both sides of the
// 30-second limit, in either direction.
TEST(PacketCodec, ServerDropsStrangersAndStaleClocks) {
  struct Case {
    const char* name;
    std::string server_password;
    std::string client_password;
    int64_t skew;
    bool opened;
  } cases[] = {
      {"29 s ahead", kKey16, kKey16, 29, true},
      {"29 s behind", kKey16, kKey16, -29, true},
      {"31 s ahead", kKey16, kKey16, 31, false},
      {"31 s behind", kKey16, kKey16, -31, false},
      {"wrong key", kKey16, kUserA, 0, false},
      {"unknown user", std::string(kKey16) + ":" + kUserA, std::string(kKey16) + ":" + kUserB, 0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientCodec client(NewMethod("2022-blake3-aes-128-gcm", c.client_password, c.skew));
    ServerCodec server(
        std::make_shared<const Service>(NewMethod("2022-blake3-aes-128-gcm", c.server_password)));
    const auto up = Plain("up");
    // Any error text counts as a refusal here, as only the intact plaintext compares equal.
    EXPECT_EQ(Carry(client, server, up) == std::string(up.begin(), up.end()), c.opened);
    // Nothing refused opens a session that answers could go to.
    std::vector<uint8_t> block(64 + kMaxPacketOverhead);
    EXPECT_EQ(server.Pack(block, Plain("x"), kClientAddr).ok(), c.opened);
  }
}

TEST(PacketCodec, ClientTakesAnswersOnlyForItsOwnSession) {
  // One method serves all codecs, so the keys agree and only the session id can set the two
  // clients apart.
  auto method = NewMethod("2022-blake3-aes-128-gcm", kKey16);
  ClientCodec mine(method);
  ClientCodec other(method);
  ServerCodec server(std::make_shared<const Service>(method));
  ASSERT_EQ(Carry(other, server, Plain("hi")), PlainText("hi"));
  ASSERT_EQ(Carry(mine, server, Plain("hi")).size(), Plain("hi").size());  // opens a session
  // The server answers the other client's session (the last one seen from this address).
  ServerCodec for_other(std::make_shared<const Service>(method));
  ASSERT_EQ(Carry(other, for_other, Plain("hi")).size(), Plain("hi").size());
  // The server for_other has seen only the session of the other client, so its answer names that
  // session id, and mine refuses it although the key fits.
  EXPECT_EQ(Carry(for_other, mine, Plain("x")), kBadPacket.text());
}

}  // namespace
}  // namespace tarsel::transport::shadowsocks::ss2022
