// Against Debian's openvpn server in a namespace of the test: a throwaway CA, key files made by
// the server's own --genkey, and a test-only driver that runs a whole client session over these
// codecs (hard reset, TLS over ControlConn, key method 2, PUSH_REQUEST, data channel) until an
// ICMP echo to the server's tunnel address comes back.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "common/net/conn/udp_conn.h"
#include "component/ca/keypair.h"
#include "component/ca/tls_config.h"
#include "component/tls/client.h"
#include "support/netns.h"
#include "support/temp_dir.h"
#include "transport/openvpn/client.h"
#include "transport/openvpn/client_config.h"
#include "transport/openvpn/control_channel.h"
#include "transport/openvpn/control_messages.h"
#include "transport/openvpn/key_method2.h"
#include "transport/openvpn/lzo_framing.h"
#include "transport/openvpn/openvpn_server_for_test.h"

namespace tarsel::transport::openvpn {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;
using context::cancel::Context;

// The Internet checksum of IPv4 and ICMP: big-endian 16-bit words summed, carries folded back in,
// the result inverted. FF FF 00 02 sums to 0x10001, folds to 0x0002 and gives 0xFFFD. The field
// that will hold the result must be zero while this runs.
uint16_t Checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2)
    sum += (uint32_t{p[i]} << 8) | p[i + 1];
  // An odd last byte counts as the high half of a word padded with zero; a single byte 01 adds
  // 0x0100.
  if (n & 1) sum += uint32_t{p[n - 1]} << 8;
  while (sum >> 16)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// An echo request whose payload is `payload` bytes of a repeating, compressible pattern.
std::vector<uint8_t> IcmpEcho(const boost::asio::ip::address_v4& src,
                              const boost::asio::ip::address_v4& dst, uint16_t seq,
                              size_t payload) {
  // 20 bytes of IPv4 header, 8 of ICMP header, then the payload. The zero fill matters: both
  // checksum fields must read as zero until their sums are taken.
  std::vector<uint8_t> p(20 + 8 + payload, 0);
  p[0] = 0x45;
  // Total length, high byte first: a 32-byte payload gives 60, stored as 0 and 60; a 1000-byte one
  // gives 1028, stored as 4 and 4.
  p[2] = static_cast<uint8_t>(p.size() >> 8);
  p[3] = static_cast<uint8_t>(p.size());
  p[8] = 64;
  p[9] = 1;
  auto s = src.to_bytes(), d = dst.to_bytes();
  std::copy(s.begin(), s.end(), p.begin() + 12);
  std::copy(d.begin(), d.end(), p.begin() + 16);
  // Covers the 20 header bytes and comes after the other header fields are set; changing one of
  // them later would make the sum stale.
  const uint16_t ip_sum = Checksum(p.data(), 20);
  p[10] = uint8_t(ip_sum >> 8);
  p[11] = uint8_t(ip_sum);
  p[20] = 8;  // echo request
  // A fixed identifier; the reply checks go by sequence number and do not look at it.
  p[24] = 0x4E;
  p[25] = 0x56;
  p[26] = uint8_t(seq >> 8);
  p[27] = uint8_t(seq);
  for (size_t i = 28; i < p.size(); ++i)
    p[i] = uint8_t(i % 8);
  // The ICMP sum spans its header and the payload, so the pattern has to be in place first.
  const uint16_t icmp_sum = Checksum(p.data() + 20, p.size() - 20);
  p[22] = uint8_t(icmp_sum >> 8);
  p[23] = uint8_t(icmp_sum);
  return p;
}

// What Drive returns, filled in as each stage passes, so a failed session still shows how far it
// came. Ten unanswered echoes leave err empty; echo_answered has to be checked on its own.
struct Outcome {
  Error err;
  std::optional<PushReply> reply;
  std::string cipher;
  bool echo_answered = false;
  // comp-lzo: a reply came LZO-compressed (0x66) and its echo payload matched byte for byte.
  bool compressed_reply = false;
  // True once the channel holds a non-zero session id for the server, even if the read itself
  // failed.
  bool server_answered = false;
};

// A UDP relay between the driver and the server that, in each direction, drops every tenth
// datagram (the first one included, so the client's hard reset must be sent again), holds
// one in ten back behind the next, and sends one in ten twice.
class LossyRelay {
 public:
  // front_ faces the client and back_ the server, each on a port the system picks. The server sees
  // back_ as its peer, so its answers pass through the relay too.
  LossyRelay(asio::io_context& ioc, asio::ip::udp::endpoint server)
      : front_(ioc, {asio::ip::address_v4::any(), 0}),
        back_(ioc, {asio::ip::address_v4::any(), 0}),
        server_(server) {}
  uint16_t Port() const { return front_.local_endpoint().port(); }
  // Both pumps use the relay through this, so it has to stay alive while they run.
  void Start() {
    asio::co_spawn(front_.get_executor(), Pump(true), asio::detached);
    asio::co_spawn(back_.get_executor(), Pump(false), asio::detached);
  }
  void Stop() {
    boost::system::error_code ec;
    // Closing a socket fails its pending receive, and that error is what makes each Pump return.
    front_.close(ec);
    back_.close(ec);
  }
  int dropped = 0, duplicated = 0, reordered = 0;

 private:
  // Forwards one direction until its socket fails. A counter per direction picks the treatment,
  // not chance: in each run of ten, number 0 is dropped, 5 is held, 6 goes out ahead of it and 7
  // is sent twice.
  conn::Task<void> Pump(bool to_server) {
    auto& in = to_server ? front_ : back_;
    auto& out = to_server ? back_ : front_;
    // Large enough for any UDP datagram, so nothing is cut short.
    std::vector<uint8_t> buf(65536);
    std::optional<std::vector<uint8_t>> held;
    for (;;) {
      asio::ip::udp::endpoint from;
      auto [ec, n] = co_await in.async_receive_from(asio::buffer(buf), from,
                                                    asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // The client's port is not known beforehand, so answers go to whoever sent last.
      if (to_server) client_ = from;
      // A copy of its own, since a held packet has to survive the next receive into buf.
      std::vector<uint8_t> packet(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(n));
      const auto dest = to_server ? server_ : client_;
      // Dropped datagrams are counted too, so the pattern moves on: the first hard reset takes
      // slot 0 and is lost, the next datagram takes slot 1 and passes.
      const int slot = (to_server ? sent_up_++ : sent_down_++) % 10;
      if (slot == 0) {
        ++dropped;
        continue;
      }
      if (slot == 5 && !held) {
        ++reordered;
        held = std::move(packet);
        continue;
      }
      const int copies = slot == 7 ? 2 : 1;
      duplicated += copies - 1;
      for (int i = 0; i < copies; ++i) {
        // The error is ignored; to both ends a failed send looks like one more lost datagram.
        boost::system::error_code send_ec;
        out.send_to(asio::buffer(packet), dest, 0, send_ec);
      }
      // Follows the packet that has just overtaken it. If nothing comes after it, it waits here
      // until the sender's next datagram, such as a retransmission, pushes it out.
      if (held) {
        boost::system::error_code send_ec;
        out.send_to(asio::buffer(*held), dest, 0, send_ec);
        held.reset();
      }
    }
  }

  asio::ip::udp::socket front_, back_;
  asio::ip::udp::endpoint server_, client_;
  int sent_up_ = 0, sent_down_ = 0;
};

// Suspends the calling coroutine alone; the timer runs on that coroutine's executor, so the other
// tasks go on meanwhile.
conn::Task<void> Pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// What the driver's helper tasks share with it; they may outlive the driver's frame.
struct Helpers {
  std::shared_ptr<ControlChannel> ch;
  ContextPtr session;
  // Set by Drive's cleanup; the helpers look at it after each wait.
  bool done = false;
};

// Sends acknowledgements apart from the driver, which may be suspended in a TLS read or write. One
// signal drains all that is pending, so messages that arrive between two wake-ups are covered
// together. A send error ends this task quietly; the driver meets the trouble in its own calls.
conn::Task<void> FlushAcks(std::shared_ptr<Helpers> h) {
  while (!h->done) {
    co_await h->ch->WaitAckSignal();
    while (!h->done && h->ch->PendingACKs() > 0) {
      Error err = co_await h->ch->SendAck(h->session);
      if (err) co_return;
    }
  }
}

// On UDP, every unacknowledged message again once a second.
conn::Task<void> Retransmit(std::shared_ptr<Helpers> h) {
  while (!h->done) {
    co_await Pause(std::chrono::seconds(1));
    // The session may have ended during the pause, and Drive closes the mux when it does.
    if (h->done) co_return;
    Error err = co_await h->ch->RetransmitPending(h->session);
    if (err) co_return;
  }
}

// One client session, as far as the first echo reply.
conn::Task<Outcome> Drive(std::shared_ptr<PacketIO> io, std::shared_ptr<const ControlCryptor> crypt,
                          ClientConfig cfg, bool udp, std::chrono::seconds limit) {
  // The stages follow the protocol: reset exchange, TLS handshake over the control channel, key
  // exchange inside TLS, push request, then the data channel. Each one needs what the one before
  // it left, so the first failure goes into out.err and ends the session.
  Outcome out;
  auto mux = PacketMux::New(io);
  auto helpers = std::make_shared<Helpers>();
  helpers->ch = std::move(*ControlChannel::New(mux, crypt));
  ControlChannel& ch = *helpers->ch;
  // One deadline for the session: the helper tasks, the resets, the handshake and the data packets
  // take it, and each echo's own wait is derived from it.
  auto scoped =
      Context::WithDeadline(Context::Background(), mux->get_executor(), conn::Clock::now() + limit);
  ContextPtr session = scoped.first;
  helpers->session = session;
  asio::co_spawn(mux->get_executor(), FlushAcks(helpers), asio::detached);
  // TCP already delivers reliably and in order, so only UDP needs the resending task.
  if (udp) asio::co_spawn(mux->get_executor(), Retransmit(helpers), asio::detached);
  // Runs on every way out, early returns included. done is set before signalAck so that FlushAcks,
  // woken by the signal, sees it and returns instead of waiting again. Declared after helpers and
  // mux, it is destroyed while both are still there.
  struct Finish {
    std::shared_ptr<Helpers> h;
    std::shared_ptr<PacketMux> mux;
    ~Finish() {
      h->done = true;
      h->ch->signalAck();
      mux->Close();
    }
  } finish{helpers, mux};

  out.err = co_await ch.SendReset(session);
  if (out.err) co_return out;
  auto server_reset = co_await ch.Read(session);
  // Taken before the read's result is looked at, so the wrong-key case can show that no packet of
  // the server was accepted.
  out.server_answered = !IsZero(ch.RemoteSessionID());
  if (!server_reset) {
    out.err = Errorf("hard reset: %w", server_reset.error());
    co_return out;
  }

  // ControlConn gets a bare pointer to the channel. helpers owns the channel and is declared
  // earlier, so it outlives the connection.
  auto tls_conn = std::make_shared<ControlConn>(&ch);
  auto roots = component::ca::LoadCertificates(cfg.CA);
  auto base = std::make_shared<component::ca::TLSConfig>();
  base->ServerName = "server";
  base->RootCAs = *roots;
  component::ca::Option opt;
  opt.TLSConfig = base;
  opt.Certificate = cfg.Cert;
  opt.PrivateKey = cfg.Key;
  auto tls_config = component::ca::GetTLSConfig(opt);
  if (!tls_config) {
    out.err = tls_config.error();
    co_return out;
  }
  // The profile's own CA, not the system's roots, vouches for the server.
  (*tls_config)->VerifyConnection =
      component::ca::NewNameCertVerifier("server", *roots, (*tls_config)->Time);
  auto tls = component::tls::Client(tls_conn, *tls_config);
  if (!tls) {
    out.err = tls.error();
    co_return out;
  }
  out.err = co_await (*tls)->HandshakeContext(session);
  if (out.err) co_return out;

  // record is needed again after it is sent: the client's share of the key sources in it goes into
  // the key derivation below.
  auto record = NewClientKeyMethod2Record(
      InstallScriptOptionsString(cfg.Proto, cfg.Cipher, cfg.Auth, cfg.CompLZO),
      InstallScriptPeerInfo(cfg.Cipher, cfg.DataCiphers, cfg.CompLZO, cfg.PeerInfo), "", "");
  auto wire = MarshalClient(&*record);
  conn::IoResult w = co_await (*tls)->Write(*wire);
  if (w.err) {
    out.err = w.err;
    co_return out;
  }
  std::vector<uint8_t> plain;
  std::vector<uint8_t> buf(4096);
  std::optional<ParsedServerRecord> server_record;
  // The server's record may be spread over several TLS reads, so plain accumulates and is parsed
  // from its start after each one. The two truncation errors mean that more bytes are needed;
  // another parse error ends the session.
  while (!server_record) {
    conn::IoResult r = co_await (*tls)->Read(buf);
    if (r.err) {
      out.err = Errorf("key method 2: %w", r.err);
      co_return out;
    }
    plain.insert(plain.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
    auto parsed = ParseServerKeyMethod2RecordConsumed(plain);
    if (parsed) {
      server_record = std::move(*parsed);
    } else if (!Is(parsed.error(), ErrKeyMethod2TooShort()) &&
               !Is(parsed.error(), ErrStringTruncated())) {
      out.err = parsed.error();
      co_return out;
    }
  }
  // Drops the parsed record and keeps what followed it, since the beginning of a control message
  // may have come in the same read.
  plain.erase(plain.begin(), plain.begin() + static_cast<ptrdiff_t>(server_record->consumed));

  // The length is given because the message includes its terminating zero: 12 characters and the
  // zero make 13. Built from the literal alone, the string would lose it.
  const std::string push_request("PUSH_REQUEST\0", 13);
  w = co_await (*tls)->Write(conn::Bytes(push_request));
  // Looks at the bytes in hand before it reads; a reply that came along with the key record would
  // otherwise be waited for in vain. An error message from the server is checked ahead of a reply,
  // and an incomplete reply leads to another read.
  for (;;) {
    const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
    if (Error err = controlMessageError(text)) {
      out.err = err;
      co_return out;
    }
    TakenPushReply taken = takePushReply(text);
    if (taken.complete) {
      out.reply = std::move(taken.reply);
      break;
    }
    conn::IoResult r = co_await (*tls)->Read(buf);
    if (r.err) {
      out.err = Errorf("push reply: %w", r.err);
      co_return out;
    }
    plain.insert(plain.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
  }

  auto cipher = cfg.NegotiateCipher(out.reply->DataCiphers, out.reply->Cipher);
  if (!cipher) {
    out.err = cipher.error();
    co_return out;
  }
  out.cipher = *cipher;
  KeySource2 sources;
  sources.Client = record->Sources.Client;
  sources.Server = server_record->record.Sources.Server;
  // Both ends have to mix the same inputs, the two key sources and the two session ids, or their
  // keys differ. The 32 bytes asked for are the longest key used here; shorter ones are cut from
  // them.
  auto material = DeriveClientKeyMaterial(32, sources, ch.LocalSessionID(), ch.RemoteSessionID());
  // The number in the cipher's name gives the key size: AES-128-GCM takes 16 bytes and AES-192-GCM
  // 24. The rest take 32, whether the name holds 256 or no size at all.
  const size_t key_len = out.cipher.find("128") != std::string::npos   ? 16
                         : out.cipher.find("192") != std::string::npos ? 24
                                                                       : 32;
  material->SendCipherKey.resize(key_len);
  material->RecvCipherKey.resize(key_len);
  auto data = DataChannel::New(&*material, out.cipher, cfg.Auth, out.reply->PeerID, ch.KeyID());
  if (!data) {
    out.err = data.error();
    co_return out;
  }
  if (out.reply->Prefixes.empty()) {
    out.err = Error::New("no pushed address");
    co_return out;
  }
  const auto self = out.reply->Prefixes[0].addr.to_v4();
  const auto peer = boost::asio::ip::make_address_v4("10.8.0.1");
  // Up to ten tries, as UDP may lose a request or a reply. Each has a new sequence number, so a
  // late answer to an earlier try is not taken for the current one.
  for (uint16_t seq = 1; seq <= 10 && !out.echo_answered; ++seq) {
    const bool lzo = cfg.CompLZO == "yes";
    // With compression on, 1000 bytes of the repeating pattern instead of 32 give the server a
    // reply worth compressing.
    const std::vector<uint8_t> request = IcmpEcho(self, peer, seq, lzo ? 1000 : 32);
    std::vector<uint8_t> ip = request;
    if (cfg.CompLZO == "yes") ip = lzo1xCompressSafe(ip);
    auto packet = (*data)->Encrypt(ip);
    Error err = co_await mux->WriteDataPacket(session, *packet);
    if (err) {
      out.err = err;
      co_return out;
    }
    // Bounds the wait for this echo to one second; after that the next try goes out.
    auto waiting = Context::WithDeadline(session, mux->get_executor(),
                                         conn::Clock::now() + std::chrono::seconds(1));
    ContextPtr wait = waiting.first;
    for (;;) {
      auto got = co_await mux->ReadDataPacket(wait);
      if (!got) break;
      auto payload = (*data)->Decrypt(*got);
      // A packet that does not decrypt, or below does not decompress, is passed over and the wait
      // goes on.
      if (!payload) continue;
      std::vector<uint8_t> scratch;
      std::span<const uint8_t> packet_bytes(*payload);
      // The framing byte comes first in the decrypted payload. It has a meaning only with comp-lzo
      // on, and the test looks at compressed_reply only then.
      const bool was_compressed = !payload->empty() && (*payload)[0] == kLZOCompressed;
      if (cfg.CompLZO == "yes") {
        auto d = lzo1xDecompressSafe(*payload, scratch);
        if (!d) continue;
        packet_bytes = *d;
      }
      // The size test comes first because the bytes read after it lie within the first 28. Byte 9
      // is the IP protocol (1 is ICMP), byte 20 the ICMP type (0 is an echo reply), 26 and 27 the
      // sequence number. These positions hold for an IP header of 20 bytes, without options.
      if (packet_bytes.size() >= 28 && packet_bytes[9] == 1 && packet_bytes[20] == 0 &&
          packet_bytes[26] == uint8_t(seq >> 8) && packet_bytes[27] == uint8_t(seq)) {
        out.echo_answered = true;
        // Compared from byte 28 on: addresses, type and checksums may differ between request and
        // reply, the payload may not.
        out.compressed_reply =
            was_compressed && packet_bytes.size() == request.size() &&
            std::equal(request.begin() + 28, request.end(), packet_bytes.begin() + 28);
        break;
      }
    }
    waiting.second();
  }
  scoped.second();
  co_return out;
}

// One run of the driver test. Cases fills it by position, so the order of the members matters.
struct Case {
  const char* name;
  bool udp;
  Protection protection;
  std::vector<std::string> data_ciphers;
  const char* want_cipher;
  const char* comp_lzo;
  bool lossy = false;
  bool wrong_key = false;
};

// The client's protection from a prepared configuration.
std::shared_ptr<const ControlCryptor> ClientCryptor(const ClientConfig& cfg,
                                                    Protection protection) {
  // Call it after Prepare, when the key fields of cfg are final. Null stands for no protection.
  // The flag given to TLSCrypt picks the side: true for the client, false for the server, as the
  // capture test uses it.
  switch (protection) {
    case Protection::kNone:
      return nullptr;
    case Protection::kTLSAuth:
      return std::make_shared<TLSAuth>(*TLSAuth::New(cfg.TLSAuthKey, cfg.KeyDirection, cfg.Auth));
    case Protection::kTLSCrypt:
      return std::make_shared<TLSCrypt>(*TLSCrypt::New(cfg.TLSCryptKey, true));
    case Protection::kTLSCryptV2:
      return std::make_shared<TLSCryptV2>(
          *TLSCryptV2::New(cfg.TLSCryptV2Key, cfg.TLSCryptV2WrappedKey));
  }
  // Reached only by a value outside the enumeration. With no default in the switch, the compiler
  // can warn about a protection that has no case.
  return nullptr;
}

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the case.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class OpenVPNInteropTest : public ::testing::TestWithParam<Case> {};

// Runs Drive against a real server, or skips where namespaces or programs are lacking. The order
// counts: certificates first, then the configuration and the server's arguments, then Prepare, and
// no packet before the server is up.
TEST_P(OpenVPNInteropTest, DriverReachesTheServerThroughTheTunnel) {
  if (std::string why = nt::NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (nt::FindProgram("openvpn").empty() || nt::FindProgram("openssl").empty())
    GTEST_SKIP() << "openvpn or openssl is not installed";
  const Case& c = GetParam();
  nt::TempDir dir("nv-openvpn");
  MakeCA(dir);
  nt::NetNamespace ns("ovpn");
  const auto link = ns.LinkToHost();

  ClientConfig cfg = BaseConfig(dir, link.inside_ip, c.udp);
  cfg.DataCiphers = c.data_ciphers;
  cfg.CompLZO = c.comp_lzo;
  const std::vector<std::string> server =
      ServerArgs(dir, link.inside_ip, c.udp, c.protection, std::string(c.comp_lzo) == "yes", cfg);
  // The returned error is true when one is set, so false means success.
  ASSERT_FALSE(cfg.Prepare()) << "config";
  if (c.protection == Protection::kTLSCryptV2) {
    // The client key file: 256 key bytes and the wrapped key after them.
    EXPECT_EQ(cfg.TLSCryptV2Key.size(), 256u);
    EXPECT_FALSE(cfg.TLSCryptV2WrappedKey.empty());
  }
  // Done after the server's arguments are made and before the cryptor is built, so the client
  // alone works with the altered key.
  if (c.wrong_key) cfg.TLSCryptKey[200] ^= 1;  // one bit of the client's send HMAC key
  std::shared_ptr<const ControlCryptor> crypt = ClientCryptor(cfg, c.protection);
  nt::PeerProcess peer = ns.Start(server, {dir.File("server.out"), {}});
  ASSERT_TRUE(peer.Started());
  // A TCP connect before the server listens would be refused, and a UDP packet sent too early
  // lost.
  ASSERT_TRUE(WaitServerUp(dir)) << Slurp(dir.File("server.log")) << Slurp(dir.File("server.out"));

  asio::io_context ioc;
  const auto server_ip = asio::ip::make_address(link.inside_ip);
  // Its sockets are bound from the start, so Port() works as soon as it exists; without Start it
  // forwards nothing.
  LossyRelay relay(ioc, {server_ip, 1194});
  if (c.lossy) relay.Start();
  // The closure is a temporary, and the coroutine reaches its captures through it. It lives to the
  // end of the full expression, so it is still there while RunTask drives the coroutine to its
  // result.
  Outcome out = conn::RunTask(ioc, [&]() -> conn::Task<Outcome> {
    std::shared_ptr<PacketIO> io;
    if (c.udp) {
      asio::ip::udp::socket s(ioc, asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
      const conn::Addr target =
          c.lossy ? conn::Addr::Udp(asio::ip::address_v4::loopback(), relay.Port())
                  : conn::Addr::Udp(server_ip, 1194);
      io = NewDatagramPacketIO(std::make_shared<conn::UdpConn>(std::move(s)), target);
    } else {
      asio::ip::tcp::socket s(ioc);
      co_await s.async_connect({server_ip, 1194}, asio::use_awaitable);
      io = NewTCPPacketIO(std::make_shared<conn::TcpConn>(std::move(s)));
    }
    // With the wrong key the expiry is the expected end, so 4 s are enough; a working session gets
    // 60 s, which leaves room for one-second retransmissions through the relay.
    Outcome o = co_await Drive(io, crypt, cfg, c.udp, std::chrono::seconds(c.wrong_key ? 4 : 60));
    relay.Stop();
    co_return o;
  }());
  const std::string log = Slurp(dir.File("server.log"));
  if (c.wrong_key) {
    // Nothing the server sent passed the check: no session, no error but the time limit.
    EXPECT_FALSE(out.server_answered);
    EXPECT_TRUE(Is(out.err, context::cancel::kDeadlineExceeded)) << out.err.text();
    EXPECT_EQ(log.find("Peer Connection Initiated"), std::string::npos);
    return;
  }
  if (c.lossy) {
    // Shows that the relay did interfere; otherwise this case could pass as a plain one.
    EXPECT_GT(relay.dropped, 0);
    EXPECT_GT(relay.reordered, 0);
  }
  ASSERT_FALSE(out.err) << out.err.text() << "\n" << log;
  EXPECT_NE(log.find("Peer Connection Initiated"), std::string::npos) << log;
  ASSERT_TRUE(out.reply);
  ASSERT_EQ(out.reply->Prefixes.size(), 1u);
  EXPECT_EQ(out.reply->Prefixes[0].bits, 24);
  // rfind from position 0 can match only at the start, so this is a prefix test; the last number
  // is left to the server.
  EXPECT_EQ(out.reply->Prefixes[0].addr.to_string().rfind("10.8.0.", 0), 0u);
  EXPECT_NE(out.reply->PeerID, 0xFFFFFFu);
  EXPECT_EQ(out.cipher, c.want_cipher);
  EXPECT_TRUE(out.echo_answered) << log;
  if (std::string(c.comp_lzo) == "yes") {
    EXPECT_TRUE(out.compressed_reply);
  }
}

// Every transport with every protection and every cipher family, then the special cases.
std::vector<Case> Cases() {
  // A deque does not move its strings when it grows at the end, so c_str() pointers taken earlier
  // stay good. It is static because GoogleTest uses the cases after this function has returned.
  static std::deque<std::string> names;  // the cases point at their names
  std::vector<Case> out;
  for (const PeerCombination& p : PeerCombinations()) {
    names.push_back(p.name);
    // The client offers a single cipher and expects that one back.
    out.push_back(Case{names.back().c_str(), p.udp, p.protection, {p.cipher}, p.cipher, ""});
  }
  out.push_back(
      Case{"UdpCompLzoGcm", true, Protection::kNone, {"AES-256-GCM"}, "AES-256-GCM", "yes"});
  out.push_back(Case{"UdpLossyRelayTlsCrypt",
                     true,
                     Protection::kTLSCrypt,
                     {"AES-256-GCM"},
                     "AES-256-GCM",
                     "",
                     true});
  // The wanted cipher is empty since the wrong-key branch returns before it would be compared.
  out.push_back(Case{
      "UdpWrongTlsCryptKey", true, Protection::kTLSCrypt, {"AES-256-GCM"}, "", "", false, true});
  return out;
}

// GoogleTest wants a unique test name for each case, made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Peers, OpenVPNInteropTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarsel::transport::openvpn

namespace tarsel::transport::openvpn {
namespace {

// "38a0" becomes {0x38, 0xA0}; a lone digit at the end is left out.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Captures, in the server's namespace, the Debian client's session and then the driver's:
// the Debian pair's control packets decode under each protection, and tshark's OpenVPN
// dissector finds no malformed field in ours.
TEST(OpenVPNCaptureInteropTest, BothClientsDecodeAndDissect) {
  if (std::string why = nt::NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (nt::FindProgram("openvpn").empty() || nt::FindProgram("tshark").empty())
    GTEST_SKIP() << "openvpn or tshark is not installed";
  for (Protection protection :
       {Protection::kNone, Protection::kTLSAuth, Protection::kTLSCrypt, Protection::kTLSCryptV2}) {
    SCOPED_TRACE(static_cast<int>(protection));
    // Directory, namespace, server and capture are new for each protection, so packets of one
    // round cannot turn up in the file of another.
    nt::TempDir dir("nv-openvpn-cap");
    MakeCA(dir);
    nt::NetNamespace ns("ovpncap");
    const auto link = ns.LinkToHost();
    ClientConfig cfg = BaseConfig(dir, link.inside_ip, true);
    cfg.DataCiphers = {"AES-256-GCM"};
    const std::vector<std::string> server_args =
        ServerArgs(dir, link.inside_ip, true, protection, false, cfg);
    ASSERT_FALSE(cfg.Prepare());
    nt::PeerProcess server = ns.Start(server_args, {dir.File("server.out"), {}});
    ASSERT_TRUE(WaitServerUp(dir)) << Slurp(dir.File("server.log"));
    const std::string cap = dir.File("cap.pcapng");
    nt::PeerProcess capture =
        ns.Start({"tshark", "-q", "-i", "any", "-f", "udp port 1194", "-w", cap},
                 {dir.File("tshark.out"), {}});
    // Waits up to 5 s, 50 times 100 ms, until tshark reports that it is capturing. A client
    // started sooner could have its hard reset missing from the file.
    for (int i = 0; i < 50 && Slurp(dir.File("tshark.out")).find("Capturing") == std::string::npos;
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // This client runs in the server's namespace, so both carry the inside address, while the
    // driver's packets come from the host. --nobind gives it a port of its own, which later tells
    // the two directions apart. The noexec options keep it from setting addresses and routes in
    // the namespace it shares.
    std::vector<std::string> client = {"openvpn",
                                       "--client",
                                       "--dev",
                                       "tun",
                                       "--proto",
                                       "udp4",
                                       "--remote",
                                       link.inside_ip,
                                       "1194",
                                       "--nobind",
                                       "--ca",
                                       dir.File("ca.crt"),
                                       "--cert",
                                       dir.File("client.crt"),
                                       "--key",
                                       dir.File("client.key"),
                                       "--remote-cert-tls",
                                       "server",
                                       "--data-ciphers",
                                       "AES-256-GCM",
                                       "--auth",
                                       "SHA256",
                                       "--disable-dco",
                                       "--ifconfig-noexec",
                                       "--route-noexec",
                                       "--verb",
                                       "3",
                                       "--log",
                                       dir.File("client.log")};
    // Direction 1 at the client is the counterpart of 0 at the server, the same pair the decoders
    // below are made with.
    if (protection == Protection::kTLSAuth)
      client.insert(client.end(), {"--tls-auth", dir.File("ta.key"), "1"});
    if (protection == Protection::kTLSCrypt)
      client.insert(client.end(), {"--tls-crypt", dir.File("tc.key")});
    if (protection == Protection::kTLSCryptV2)
      client.insert(client.end(), {"--tls-crypt-v2", dir.File("v2c.key")});
    {
      // The block limits this process object to the first half of the capture; the driver starts
      // after it is gone.
      nt::PeerProcess debian_client = ns.Start(client, {dir.File("client.out"), {}});
      bool up = false;
      // Gives the client about 10 s for its handshake. A miss is recorded with EXPECT, so the
      // driver still runs and its packets are judged as well.
      for (int i = 0; i < 100 && !up; ++i) {
        up = Slurp(dir.File("client.log")).find("Initialization Sequence Completed") !=
             std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      EXPECT_TRUE(up) << Slurp(dir.File("client.log"));
    }

    asio::io_context ioc;
    const auto server_ip = asio::ip::make_address(link.inside_ip);
    const std::shared_ptr<const ControlCryptor> crypt = ClientCryptor(cfg, protection);
    Outcome out = conn::RunTask(ioc, [&]() -> conn::Task<Outcome> {
      asio::ip::udp::socket s(ioc, asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
      auto io = NewDatagramPacketIO(std::make_shared<conn::UdpConn>(std::move(s)),
                                    conn::Addr::Udp(server_ip, 1194));
      Outcome o = co_await Drive(io, crypt, cfg, true, std::chrono::seconds(30));
      co_return o;
    }());
    EXPECT_FALSE(out.err) << out.err.text();
    EXPECT_TRUE(out.echo_answered);
    // Leaves tshark half a second to take in the last packets before it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    capture.Stop();

    // The Debian pair: every control packet decodes with the matching direction's protection.
    std::shared_ptr<const ControlCryptor> at_server, at_client;
    // Each decoder is named after the end that receives: at_server opens what a client sent,
    // at_client what the server sent. A tls-crypt-v2 client key protects packets the way a
    // tls-crypt key does, so plain TLSCrypt decodes them. Without protection both stay null.
    switch (protection) {
      case Protection::kNone:
        break;
      case Protection::kTLSAuth:
        at_server = std::make_shared<TLSAuth>(*TLSAuth::New(cfg.TLSAuthKey, "0", "SHA256"));
        at_client = std::make_shared<TLSAuth>(*TLSAuth::New(cfg.TLSAuthKey, "1", "SHA256"));
        break;
      case Protection::kTLSCrypt:
        at_server = std::make_shared<TLSCrypt>(*TLSCrypt::New(cfg.TLSCryptKey, false));
        at_client = std::make_shared<TLSCrypt>(*TLSCrypt::New(cfg.TLSCryptKey, true));
        break;
      case Protection::kTLSCryptV2:
        at_server = std::make_shared<TLSCrypt>(*TLSCrypt::New(cfg.TLSCryptV2Key, false));
        at_client = std::make_shared<TLSCrypt>(*TLSCrypt::New(cfg.TLSCryptV2Key, true));
        break;
    }
    // One line for each packet: source address, source port and the UDP payload in hex.
    const std::string fields =
        Sh("tshark -r " + cap +
           " -d udp.port==1194,openvpn -T fields -e ip.src -e udp.srcport -e udp.payload");
    int control = 0, decoded = 0;
    std::istringstream lines(fields);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream f(line);
      std::string src, sport, hex;
      // Splits at white space; a packet without a payload leaves hex empty and is skipped.
      f >> src >> sport >> hex;
      if (src != link.inside_ip || hex.empty())
        continue;  // the driver's packets come from the host
      std::vector<uint8_t> p = FromHex(hex);
      // 0x38 is 7 << 3, a V2 client hard reset with key id 0, and goes on to the decoder; 0x48 is
      // 9 << 3, P_DATA_V2, and is passed over.
      if (!IsControlFirstByte(p[0])) continue;
      ++control;
      // The server's answers to the driver have the inside address too, so they are decoded here
      // along with those to the Debian client.
      const bool from_server = sport == "1194";
      const Opcode op = parseOpcodeKeyID(p[0]).opcode;
      // With tls-crypt-v2 the client appends its wrapped key to these two kinds of packet, after
      // the protected part. Left on, it would be read as ciphertext and the check would fail. The
      // size test keeps the subtraction from wrapping below zero.
      if (!from_server && protection == Protection::kTLSCryptV2 &&
          (op == Opcode::kControlHardResetClientV3 || op == Opcode::kControlWkcV1) &&
          p.size() > cfg.TLSCryptV2WrappedKey.size())
        p.resize(p.size() - cfg.TLSCryptV2WrappedKey.size());
      auto d = DecodeControlPacket(from_server ? at_client.get() : at_server.get(), p);
      if (d)
        ++decoded;
      else
        ADD_FAILURE() << String(op) << ": " << d.error().text();
    }
    // A floor, so that an empty capture does not pass with none of none decoded.
    EXPECT_GE(control, 6);
    EXPECT_EQ(decoded, control);

    // Ours: tshark's dissector, told the protection as its preferences say, finds OpenVPN
    // packets and nothing malformed.
    std::string prefs = " -d udp.port==1194,openvpn";
    // The dissector has to be told the HMAC size: 32 bytes is the length of a SHA-256 digest,
    // which the decoders above use too.
    if (protection == Protection::kTLSAuth)
      prefs +=
          " -o openvpn.tls_auth_detection_override:TRUE -o openvpn.tls_auth:TRUE"
          " -o openvpn.tls_auth_hmac_size:32";
    if (protection == Protection::kTLSCrypt || protection == Protection::kTLSCryptV2)
      prefs += " -o openvpn.tls_crypt:TRUE";
    const std::string ours = "ip.src==" + link.host_ip;
    const std::string dissected =
        nt::Shell("tshark -r " + cap + prefs + " -Y '" + ours + " && openvpn' 2>/dev/null | wc -l");
    // Prints a line for each malformed packet, so empty text means none. A capture that could not
    // be read would print nothing either, but then the count above is 0 and its check fails.
    const std::string malformed =
        nt::Shell("tshark -r " + cap + prefs + " -Y '" + ours + " && _ws.malformed' 2>/dev/null");
    EXPECT_GT(std::stoi(dissected), 3) << dissected;
    EXPECT_EQ(malformed, "") << malformed;
  }
}

}  // namespace
}  // namespace tarsel::transport::openvpn

namespace tarsel::transport::openvpn {
namespace {

// What a Client session against the server gave.
struct ClientOutcome {
  Error err;
  std::optional<PushReply> reply;
  std::string cipher;
  // Compared with each other at the end: a lost echo is not an error of the session, so err would
  // not show it.
  int echoes_sent = 0, echoes_answered = 0;
  std::vector<uint8_t> key_ids;  // accepted at the end
};

// Handshake, then one ICMP echo to 10.8.0.1 every `gap` for `duration` (at least one echo),
// each awaited for up to a second.
conn::Task<ClientOutcome> RunClient(std::shared_ptr<PacketIO> io, const ClientConfig* cfg,
                                    std::chrono::seconds limit, std::chrono::milliseconds gap,
                                    std::chrono::seconds duration) {
  // Drive's counterpart for the complete Client, which does the handshake, key exchange and
  // renegotiation itself; only the echoes are left to this function. cfg comes as a pointer, so
  // the caller keeps it alive until this task is done.
  ClientOutcome out;
  auto client = Client::New(cfg, io);
  if (!client) {
    out.err = client.error();
    co_return out;
  }
  std::shared_ptr<Client> c = *client;
  auto scoped =
      Context::WithDeadline(Context::Background(), c->get_executor(), conn::Clock::now() + limit);
  ContextPtr session = scoped.first;
  auto reply = co_await c->Handshake(session);
  if (!reply) {
    out.err = reply.error();
    c->Close();
    co_return out;
  }
  out.reply = *reply;
  out.cipher = c->NegotiatedCipher();
  const auto self = reply->Prefixes[0].addr.to_v4();
  const auto peer = boost::asio::ip::make_address_v4("10.8.0.1");
  const auto end = conn::Clock::now() + duration;
  // The count is tested first, so a duration of zero still sends one echo.
  for (uint16_t seq = 1; out.echoes_sent == 0 || conn::Clock::now() < end; ++seq) {
    const std::vector<uint8_t> request = IcmpEcho(self, peer, seq, 1000);
    ++out.echoes_sent;
    // Breaks instead of returning, so the key ids are still recorded and the client closed below.
    if (Error err = co_await c->WriteIPPacket(session, request)) {
      out.err = err;
      break;
    }
    auto waiting = Context::WithDeadline(session, c->get_executor(),
                                         conn::Clock::now() + std::chrono::seconds(1));
    ContextPtr wait = waiting.first;
    // Replies to earlier echoes are read and dropped here. An echo not answered within its second
    // is not sent again; it stays missing from echoes_answered.
    for (;;) {
      auto got = co_await c->ReadIPPacket(wait);
      if (!got) break;
      const std::vector<uint8_t>& p = *got;
      // The size is compared first, 20 + 8 + 1000 = 1028 bytes, which also keeps the index reads
      // in range.
      if (p.size() == request.size() && p[9] == 1 && p[20] == 0 && p[26] == uint8_t(seq >> 8) &&
          p[27] == uint8_t(seq) &&
          std::equal(request.begin() + 28, request.end(), p.begin() + 28)) {
        ++out.echoes_answered;
        break;
      }
    }
    waiting.second();
    // The pause follows the answer, so echoes are spaced by the gap plus the time the reply took.
    co_await Pause(gap);
  }
  out.key_ids = c->AcceptedKeyIDs();
  c->Close();
  scoped.second();
  co_return out;
}

// One run of the Client test. Cases are written by position or with designated names, and both
// depend on the order of the members. An empty string turns its option off, which the code tests
// by the first character.
struct ClientCase {
  const char* name;
  bool udp;
  Protection protection;
  const char* cipher;
  const char* comp_lzo = "";
  bool lossy = false;
  std::vector<std::string> extra_server_args = {};
  const char* username = "";
  // Base name of the certificate and key files the server is started with.
  const char* server_cert = "server";
  // Empty: the session must work; otherwise a text the handshake error must contain.
  const char* want_error = "";
  // A user name/password check the server runs (auth-user-pass-verify via-env), as shell text.
  const char* auth_script = "";
  std::map<std::string, std::string> peer_info = {};
  // How long echoes keep going after the handshake (one every 100 ms).
  std::chrono::seconds run_for{0};
  // Text the server log must hold after a working session.
  const char* want_log = "";
  // A failure must not come before this.
  std::chrono::seconds fails_after{0};
};

void PrintTo(const ClientCase& c, std::ostream* os) {
  *os << c.name;
}

// What one server run needs. Members are destroyed in reverse order: the process object goes
// before its namespace, and the directory with keys and logs goes last.
struct ServerUp {
  nt::TempDir dir{"nv-openvpn-client"};
  std::optional<nt::NetNamespace> ns;
  nt::PeerProcess peer;
  std::string ip;
  ClientConfig cfg;
};

// A server in its own namespace for one case, and the client's configuration for it.
void StartServer(ServerUp& up, const ClientCase& c) {
  // A failed ASSERT returns from this function alone, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE; without it the test would go on with no server.
  MakeCA(up.dir);
  up.ns.emplace("ovpncl");
  const auto link = up.ns->LinkToHost();
  up.ip = link.inside_ip;
  up.cfg = BaseConfig(up.dir, link.inside_ip, c.udp);
  up.cfg.DataCiphers = {c.cipher};
  up.cfg.CompLZO = c.comp_lzo;
  std::vector<std::string> server = ServerArgs(up.dir, link.inside_ip, c.udp, c.protection,
                                               std::string(c.comp_lzo) == "yes", up.cfg);
  // Puts the case's certificate in place of the usual one: "badserver" turns server.crt into
  // badserver.crt and server.key into badserver.key, while the default "server" changes nothing.
  for (auto& arg : server)
    if (arg == up.dir.File("server.crt"))
      arg = up.dir.File(std::string(c.server_cert) + ".crt");
    else if (arg == up.dir.File("server.key"))
      arg = up.dir.File(std::string(c.server_cert) + ".key");
  server.insert(server.end(), c.extra_server_args.begin(), c.extra_server_args.end());
  if (*c.auth_script) {
    const std::string script = up.dir.Write("auth.sh", std::string("#!/bin/sh\n") + c.auth_script);
    Sh("chmod +x " + script);
    // Level 2 lets the server run a user-defined script; via-env hands it the user name and
    // password in its environment.
    server.insert(server.end(),
                  {"--script-security", "2", "--auth-user-pass-verify", script, "via-env"});
  }
  // Peer information and credentials go in before Prepare, which has to see the finished
  // configuration.
  up.cfg.PeerInfo = c.peer_info;
  if (*c.username) {
    up.cfg.Username = c.username;
    up.cfg.Password = "secret-pass";
  }
  ASSERT_FALSE(up.cfg.Prepare());
  up.peer = up.ns->Start(server, {up.dir.File("server.out"), {}});
  ASSERT_TRUE(up.peer.Started());
  ASSERT_TRUE(WaitServerUp(up.dir))
      << Slurp(up.dir.File("server.log")) << Slurp(up.dir.File("server.out"));
}

ClientOutcome RunAgainst(const ServerUp& up, const ClientCase& c, std::chrono::milliseconds gap,
                         std::chrono::seconds duration) {
  // Blocks until RunClient has its outcome. The io_context belongs to this one call, so no task
  // carries over to another run.
  asio::io_context ioc;
  const auto server_ip = asio::ip::make_address(up.ip);
  LossyRelay relay(ioc, {server_ip, 1194});
  if (c.lossy) relay.Start();
  return conn::RunTask(ioc, [&]() -> conn::Task<ClientOutcome> {
    std::shared_ptr<PacketIO> io;
    if (c.udp) {
      asio::ip::udp::socket s(ioc, asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
      const conn::Addr target =
          c.lossy ? conn::Addr::Udp(asio::ip::address_v4::loopback(), relay.Port())
                  : conn::Addr::Udp(server_ip, 1194);
      io = NewDatagramPacketIO(std::make_shared<conn::UdpConn>(std::move(s)), target);
    } else {
      asio::ip::tcp::socket s(ioc);
      co_await s.async_connect({server_ip, 1194}, asio::use_awaitable);
      io = NewTCPPacketIO(std::make_shared<conn::TcpConn>(std::move(s)));
    }
    // The limit is the echo time plus 30 s, which leaves the handshake its share.
    ClientOutcome o =
        co_await RunClient(io, &up.cfg, duration + std::chrono::seconds(30), gap, duration);
    relay.Stop();
    co_return o;
  }());
}

class OpenVPNClientInteropTest : public ::testing::TestWithParam<ClientCase> {};

// Two kinds of case share this body. With want_error set, the run must fail with that text;
// without it, the session must work and every echo sent must be answered.
TEST_P(OpenVPNClientInteropTest, HandshakeAndEchoOrTheStatedFailure) {
  if (std::string why = nt::NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (nt::FindProgram("openvpn").empty() || nt::FindProgram("openssl").empty())
    GTEST_SKIP() << "openvpn or openssl is not installed";
  const ClientCase& c = GetParam();
  ServerUp up;
  ASSERT_NO_FATAL_FAILURE(StartServer(up, c));
  const auto gap = std::chrono::milliseconds(c.run_for.count() ? 100 : 0);
  // Started after StartServer, so the measured time is the client's run without the server's
  // start-up.
  const auto started = std::chrono::steady_clock::now();
  ClientOutcome out = RunAgainst(up, c, gap, c.run_for);
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string log = Slurp(up.dir.File("server.log"));
  if (*c.want_error) {
    ASSERT_TRUE(out.err) << log;
    EXPECT_NE(out.err.text().find(c.want_error), std::string::npos) << out.err.text();
    // fails_after is zero unless a case sets it, and then this holds for any failure.
    EXPECT_GE(took, c.fails_after);
    if (std::string(c.want_error).find("authentication failed") != std::string::npos) {
      EXPECT_TRUE(Is(out.err, ErrAuthenticationFailed()));
      // One attempt: the server saw one key exchange with the user name.
      EXPECT_EQ(log.find("Peer Connection Initiated"), log.rfind("Peer Connection Initiated"));
    }
    return;
  }
  ASSERT_FALSE(out.err) << out.err.text() << "\n" << log;
  ASSERT_TRUE(out.reply);
  EXPECT_EQ(out.reply->Prefixes[0].addr.to_string().rfind("10.8.0.", 0), 0u);
  EXPECT_EQ(out.cipher, c.cipher);
  EXPECT_EQ(out.echoes_answered, out.echoes_sent) << log;
  // The password must not show up in the server's log.
  EXPECT_EQ(log.find("secret-pass"), std::string::npos);
  if (*c.want_log) {
    EXPECT_NE(log.find(c.want_log), std::string::npos) << log;
  }
}

std::vector<ClientCase> ClientCases() {
  // As in Cases, the name pointers need strings that neither move nor go away.
  static std::deque<std::string> names;
  std::vector<ClientCase> out;
  for (const PeerCombination& p : PeerCombinations()) {
    names.push_back(p.name);
    out.push_back(ClientCase{names.back().c_str(), p.udp, p.protection, p.cipher});
  }
  out.push_back(ClientCase{"UdpCompLzo", true, Protection::kNone, "AES-256-GCM", "yes"});
  out.push_back(ClientCase{"UdpLossyRelay", true, Protection::kTLSCrypt, "AES-256-GCM", "", true});
  // /bin/false exits with a failure status, so the server refuses each login.
  const std::vector<std::string> script_fails = {
      "--script-security",    "2",       "--auth-user-pass-verify", "/bin/false", "via-env",
      "--verify-client-cert", "optional"};
  out.push_back(ClientCase{"UdpAuthScriptFails", true, Protection::kNone, "AES-256-GCM", "", false,
                           script_fails, "user", "server", "openvpn authentication failed"});
  // Deferred authentication: the script leaves the answer pending (AUTH_PENDING with the
  // file's time-out, the method offered in IV_SSO) and accepts after 2 s, or never.
  const std::map<std::string, std::string> sso = {{"IV_SSO", "webauth"}};
  // The pending file holds the time-out of 30 s, the method and the message for the client. Exit
  // status 2 tells the server that the answer comes later; the background part writes 1, accepted,
  // after 2 s. Its output is redirected so that it does not hold the script's own output open.
  out.push_back(ClientCase{.name = "UdpDeferredAuthPassesInItsTimeout",
                           .udp = true,
                           .protection = Protection::kNone,
                           .cipher = "AES-256-GCM",
                           .extra_server_args = {"--verify-client-cert", "optional"},
                           .username = "user",
                           .auth_script =
                               "printf '30\\nwebauth\\nWEB_AUTH::http://127.0.0.1/login\\n' > "
                               "\"$auth_pending_file\"\n"
                               "(sleep 2; echo 1 > \"$auth_control_file\") >/dev/null 2>&1 &\n"
                               "exit 2\n",
                           .peer_info = sso,
                           .want_log = "WEB_AUTH::"});
  // The same start with a time-out of 3 s and no answer afterwards: waiting for the push reply
  // must fail, but not before those 3 s are over.
  out.push_back(ClientCase{.name = "UdpDeferredAuthFailsPastItsTimeout",
                           .udp = true,
                           .protection = Protection::kNone,
                           .cipher = "AES-256-GCM",
                           .extra_server_args = {"--verify-client-cert", "optional"},
                           .username = "user",
                           .want_error = "read push reply",
                           .auth_script =
                               "printf '3\\nwebauth\\nWEB_AUTH::http://127.0.0.1/login\\n' > "
                               "\"$auth_pending_file\"\n"
                               "exit 2\n",
                           .peer_info = sso,
                           .fails_after = std::chrono::seconds(3)});
  // The server hands out a session token; the renegotiation 5 s later must present it, which
  // the server accepts without running the script again.
  out.push_back(
      ClientCase{.name = "UdpRenegotiationSendsTheAuthToken",
                 .udp = true,
                 .protection = Protection::kTLSCrypt,
                 .cipher = "AES-256-GCM",
                 .extra_server_args = {"--verify-client-cert", "optional", "--auth-gen-token", "0",
                                       "120", "--reneg-sec", "5"},
                 .username = "user",
                 .auth_script = "exit 0\n",
                 .run_for = std::chrono::seconds(9),
                 .want_log = "auth-token authentication succeeded"});
  // By position, "badserver" is server_cert and the last text want_error: the client must turn the
  // certificate down during the handshake.
  out.push_back(ClientCase{"UdpServerCertWithoutServerAuth",
                           true,
                           Protection::kNone,
                           "AES-256-GCM",
                           "",
                           false,
                           {},
                           "",
                           "badserver",
                           "failed to verify certificate"});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Peers, OpenVPNClientInteropTest, ::testing::ValuesIn(ClientCases()),
                         [](const ::testing::TestParamInfo<ClientCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarsel::transport::openvpn

namespace tarsel::transport::openvpn {
namespace {

// The server renegotiates every 10 s: 35 s of echoes, one every 100 ms, all answered across
// three renegotiations, and the client ends on key id 3. Slow: registered with label "slow".
TEST(OpenVPNClientRenegotiationTest, DISABLED_EchoesKeepFlowingAcrossThreeRenegotiations) {
  if (std::string why = nt::NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (nt::FindProgram("openvpn").empty() || nt::FindProgram("openssl").empty())
    GTEST_SKIP() << "openvpn or openssl is not installed";
  // Both transports in turn, each with its own server and log.
  for (bool udp : {true, false}) {
    SCOPED_TRACE(udp ? "udp" : "tcp");
    const ClientCase c{"Reneg", udp,   Protection::kTLSCrypt, "AES-256-GCM",
                       "",      false, {"--reneg-sec", "10"}};
    ServerUp up;
    ASSERT_NO_FATAL_FAILURE(StartServer(up, c));
    // 35 s take in the renegotiations due after about 10, 20 and 30 s.
    ClientOutcome out = RunAgainst(up, c, std::chrono::milliseconds(100), std::chrono::seconds(35));
    const std::string log = Slurp(up.dir.File("server.log"));
    ASSERT_FALSE(out.err) << out.err.text() << "\n" << log;
    // Well under the 350 that 35 s at a 100 ms gap would allow, since the replies take time too.
    EXPECT_GT(out.echoes_sent, 200);
    EXPECT_EQ(out.echoes_answered, out.echoes_sent);
    // Key ids go up by one from the first session's 0, so the third renegotiation leads to 3. The
    // list may hold an older key beside it, hence a search.
    EXPECT_NE(std::find(out.key_ids.begin(), out.key_ids.end(), 3), out.key_ids.end());
    size_t resets = 0;
    // Going on from at + 1 moves past the last hit, so each log entry counts once.
    for (size_t at = log.find("TLS: soft reset"); at != std::string::npos;
         at = log.find("TLS: soft reset", at + 1))
      ++resets;
    EXPECT_GE(resets, 3u) << log;
  }
}

}  // namespace
}  // namespace tarsel::transport::openvpn
