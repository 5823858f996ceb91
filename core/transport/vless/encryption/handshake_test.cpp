// Client and server handshakes over loopback TCP: the setting texts, 1-RTT then 0-RTT in each
// mode, the replay check, the unknown ticket that sends the client back to a full handshake,
// and the faults of a mismatched key chain.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <numeric>

#include "common/crypto/errors.h"
#include "common/net/conn/run_for_test.h"
#include "transport/vless/encryption/client_instance.h"
#include "transport/vless/encryption/errors.h"
#include "transport/vless/encryption/memory_conn_for_test.h"
#include "transport/vless/encryption/server_instance.h"
#include "transport/vless/encryption/settings.h"

namespace tarsel::transport::vless::encryption {
namespace {

namespace conn = common::net::conn;
using Bytes = std::vector<uint8_t>;

// Encodes without '=' padding, six bits at a time from the top. Old bits may fall out of acc at
// its upper end; only its low bits, 13 at most, still count. The single byte 1 gives "AQ": first
// 000000, then the left-over 01 shifted up to 010000.
std::string Base64Url(const Bytes& b) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t v : b) {
    acc = (acc << 8) | v;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  // Two or four bits can be left over. A 32-byte key has 256 bits: 42 full characters and a 43rd
  // for the last four bits.
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

Bytes RandomKey(size_t n) {
  Bytes k(n);
  // An Error converts to true when it holds a failure, so false is the good outcome here.
  EXPECT_FALSE(RandomBytes(k));
  return k;
}

// Server secrets for a chain of key kinds ("x" X25519, "m" ML-KEM-768).
std::vector<Bytes> ServerSecrets(const std::string& chain) {
  // 'x' gives 32 bytes, any other letter the 64 bytes of a seed. The order of the letters is the
  // order of the key chain.
  std::vector<Bytes> keys;
  for (char k : chain)
    keys.push_back(RandomKey(k == 'x' ? 32 : 64));
  return keys;
}

// Each key brings its own leading dot, so the result can follow the lifetime or rtt item directly,
// and an empty list adds nothing.
std::string JoinKeys(const std::vector<Bytes>& keys) {
  std::string out;
  for (const Bytes& k : keys)
    out += "." + Base64Url(k);
  return out;
}

struct Instances {
  std::shared_ptr<ClientInstance> client;
  std::shared_ptr<ServerInstance> server;
};

// A server from "mlkem768x25519plus.<mode>.<lifetime><keys>.<padding>" and its client.
Instances Make(const std::string& mode, const std::string& client_rtt, const std::string& lifetime,
               const std::vector<Bytes>& secrets, const std::string& padding = "100-35-35") {
  // Without a padding text its dot is left out too, so both sides use their default padding.
  const std::string tail = padding.empty() ? "" : "." + padding;
  auto server = NewServer("mlkem768x25519plus." + mode + "." + lifetime + JoinKeys(secrets) + tail);
  EXPECT_TRUE(server.ok()) << server.error().text();
  // The client's keys are read from the server just built, in its order, so the two chains match.
  auto client = NewClient("mlkem768x25519plus." + mode + "." + client_rtt +
                          JoinKeys((*server)->PublicKeys()) + tail);
  EXPECT_TRUE(client.ok()) << client.error().text();
  return {*client, *server};
}

struct Outcome {
  Error client_err;  // handshake, write or read of the client
  Error server_err;
  Bytes server_got;
  Bytes client_got;
  size_t client_bytes_before_write = 0;  // what the client handshake itself sent
  Bytes client_first_write;              // the client's first write after its handshake
};

// One read may give fewer bytes than asked for, so this loops until n bytes have come or a read
// fails. Bytes that came before a failure are returned, and err is left untouched on success.
conn::Task<Bytes> ReadN(conn::Conn& c, size_t n, Error& err) {
  Bytes out(n);
  size_t got = 0;
  while (got < n) {
    conn::IoResult r = co_await c.Read(std::span(out).subspan(got));
    got += r.n;
    if (r.err) {
      err = r.err;
      break;
    }
  }
  out.resize(got);
  co_return out;
}

conn::Task<void> ServeOne(ServerInstance& server, conn::ConnPtr raw, size_t request_size,
                          Bytes reply, Outcome& out) {
  auto c = co_await server.Handshake(raw);
  if (!c) {
    // Stored before the close, so that a client which fails because of the closed stream finds the
    // server's reason already set.
    out.server_err = c.error();
    (void)raw->Close();
    co_return;
  }
  out.server_got = co_await ReadN(**c, request_size, out.server_err);
  if (out.server_err) co_return;
  conn::IoResult w = co_await (*c)->Write(reply);
  out.server_err = w.err;
}

// One connection: the client sends `request`, the server answers `reply`.
conn::Task<Outcome> Exchange(Instances& in, Bytes request, Bytes reply) {
  Outcome out;
  auto pair = co_await conn::TcpPair();
  // The server has to run alongside the client: a 1-RTT client handshake waits for the server's
  // answer, so running one after the other would hang.
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                        ServeOne(*in.server, pair.second, request.size(), reply, out),
                        boost::asio::detached);
  // Sits between the client and its socket and keeps what the client sends, write by write.
  auto recorder = std::make_shared<RecordingConn>(pair.first);
  auto c = co_await in.client->Handshake(recorder);
  if (!c) {
    out.client_err = c.error();
    co_return out;
  }
  // Taken between the handshake and the first write. 0 means a 0-RTT connection, whose hello is
  // still held back.
  out.client_bytes_before_write = recorder->Written().size();
  conn::IoResult w = co_await (*c)->Write(request);
  // The latest write, not the first by position. It holds a 0-RTT hello only if the request fits
  // one record; a longer request goes out in several writes, and this is then its last record.
  out.client_first_write = recorder->writes.back();
  if (w.err) {
    out.client_err = w.err;
    co_return out;
  }
  out.client_got = co_await ReadN(**c, reply.size(), out.client_err);
  (void)(*c)->Close();
  co_return out;
}

// Counts up from seed and wraps from 255 to 0, so a byte lost on the way shifts the rest and
// shows. Different seeds tell a request from a reply.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), seed);
  return b;
}

void ExpectCarried(const Outcome& o, const Bytes& request, const Bytes& reply) {
  EXPECT_FALSE(o.client_err) << o.client_err.text();
  EXPECT_FALSE(o.server_err) << o.server_err.text();
  EXPECT_EQ(o.server_got, request);
  EXPECT_EQ(o.client_got, reply);
}

TEST(Settings, MalformedTextsAreRefused) {
  const std::string x = Base64Url(Bytes(32, 1));
  const std::string short_key = Base64Url(Bytes(31, 1));
  // One fault per text: no key, no rtt item, a wrong first item, an unknown mode, an unknown rtt
  // item, a 31-byte key, a key with the 64 bytes of a server seed, and characters outside the
  // alphabet.
  const std::string client_bad[] = {
      "mlkem768x25519plus.native.0rtt",
      "mlkem768x25519plus.native." + x,
      "mlkem768x25519.native.0rtt." + x,
      "mlkem768x25519plus.plain.0rtt." + x,
      "mlkem768x25519plus.native.2rtt." + x,
      "mlkem768x25519plus.native.0rtt." + short_key,
      "mlkem768x25519plus.native.0rtt." + Base64Url(Bytes(64, 1)),
      "mlkem768x25519plus.native.0rtt.!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!",
  };
  for (const std::string& t : client_bad) {
    auto r = NewClient(t);
    ASSERT_FALSE(r.ok()) << t;
    // The message repeats the whole setting. The spelling of its prefix is part of the expected
    // text, so the two have to change together.
    EXPECT_EQ(r.error().text(), "invaild vless encryption value: " + t);
  }
  // The server's faults: no key, a lifetime that is no number, an upper bound that is no number,
  // and a 1184-byte public key where a secret belongs.
  const std::string server_bad[] = {
      "mlkem768x25519plus.native.600s",
      "mlkem768x25519plus.native.ten." + x,
      "mlkem768x25519plus.native.600-x." + x,
      "mlkem768x25519plus.xorpub.600s." + Base64Url(Bytes(1184, 1)),
  };
  for (const std::string& t : server_bad) {
    auto r = NewServer(t);
    ASSERT_FALSE(r.ok()) << t;
    EXPECT_EQ(r.error().text(), "invaild vless decryption value: " + t);
  }
  for (const char* none : {"", "none"}) {
    // Turning encryption off is a success that carries a null pointer, so callers have to test the
    // pointer as well as the result.
    EXPECT_EQ(*NewClient(none), nullptr);
    EXPECT_EQ(*NewServer(none), nullptr);
  }
}

TEST(Settings, InitErrorsAreWrapped) {
  const std::string x = Base64Url(Bytes(32, 1));
  struct Case {
    std::string text;
    bool server;
    std::string error;
  };
  // These texts have a valid form and fail only in Init, hence the other prefix. "100-111-1111" is
  // taken as padding, which leaves no key. The key of 0xFF bytes has the right length, but its
  // 12-bit coefficients are 4095, above the ML-KEM modulus 3329.
  const Case cases[] = {
      {"mlkem768x25519plus.native.0rtt.100-111-1111", false,
       "failed to use encryption: empty nfsPKeysBytes"},
      {"mlkem768x25519plus.native.600s.100-111-1111", true,
       "failed to use decryption: empty nfsSKeysBytes"},
      {"mlkem768x25519plus.native.0rtt." + x + ".99-100-200", false,
       "failed to use encryption: first padding length must not be smaller than 35"},
      {"mlkem768x25519plus.native.0rtt." + Base64Url(Bytes(1184, 0xFF)), false,
       "failed to use encryption: mlkem: invalid encapsulation key"},
  };
  for (const Case& c : cases) {
    Error err = c.server ? NewServer(c.text).error() : NewClient(c.text).error();
    EXPECT_EQ(err.text(), c.error) << c.text;
  }
  ClientInstance twice;
  ASSERT_FALSE(twice.Init({Bytes(32, 9)}, kNative, true, ""));
  // A second Init is refused even with the same arguments.
  EXPECT_EQ(twice.Init({Bytes(32, 9)}, kNative, true, ""), kAlreadyInitialized);
}

TEST(Settings, TicketLifetimes) {
  const std::string x = Base64Url(Bytes(32, 1));
  struct Case {
    std::string item;
    int64_t from, to;
  };
  // A single bound leaves the upper one at 0, and the trailing "s" may be missing.
  const Case cases[] = {{"600s", 600, 0}, {"300-600s", 300, 600}, {"0s", 0, 0}, {"600", 600, 0}};
  for (const Case& c : cases) {
    auto s = ParseServerSettings("mlkem768x25519plus.random." + c.item + "." + x + ".100-35-35");
    ASSERT_TRUE(s.ok() && *s) << c.item;
    EXPECT_EQ((*s)->seconds_from, c.from) << c.item;
    EXPECT_EQ((*s)->seconds_to, c.to) << c.item;
    EXPECT_EQ((*s)->xor_mode, kRandom);
    EXPECT_EQ((*s)->padding, "100-35-35");
  }
}

// The hello's size follows the chain: one X25519 key gives a 1298 + T byte 1-RTT hello.
TEST(Handshake, HelloSizeFollowsTheKeyChain) {
  struct Case {
    std::string chain;
    size_t relays;
  };
  // Bytes of the relay part. An X25519 relay takes 32 and an ML-KEM one 1088, and each relay but
  // the last adds a 32-byte hash for the next key: "xm" is 32 + 32 + 1088 = 1152.
  const Case cases[] = {{"x", 32}, {"m", 1088}, {"xm", 1152}, {"mxm", 1120 + 64 + 1088}};
  for (const Case& c : cases) {
    boost::asio::io_context ioc;
    Instances in = Make("native", "1rtt", "600s", ServerSecrets(c.chain));
    const Bytes req = Pattern(50, 1), rep = Pattern(60, 2);
    Outcome o = conn::RunTask(ioc, Exchange(in, req, rep));
    ExpectCarried(o, req, rep);
    // The fields in order: 16 bytes of IV, the relays, the sealed length (2 + 16), the sealed
    // public part (1216 + 16) and 35 bytes of padding. For "x" that makes 1333.
    EXPECT_EQ(o.client_bytes_before_write, 16 + c.relays + 18 + 1232 + 35) << c.chain;
  }
}

// Each mode: a full handshake, then a 0-RTT one with the ticket; both carry bytes both ways,
// the 0-RTT client sends nothing before its first write.
TEST(Handshake, FullThenZeroRttInEachMode) {
  for (const std::string mode : {"native", "xorpub", "random"}) {
    for (const std::string chain : {"x", "mx"}) {
      boost::asio::io_context ioc;
      Instances in = Make(mode, "0rtt", "600s", ServerSecrets(chain));
      // Both sizes are above the 17000-byte limit of a record, so each direction needs several
      // records.
      const Bytes req = Pattern(20000, 3), rep = Pattern(30000, 4);
      EXPECT_FALSE(in.client->HasTicket());
      Outcome full = conn::RunTask(ioc, Exchange(in, req, rep));
      ExpectCarried(full, req, rep);
      // 1298 is the hello of a one-key X25519 chain without its padding, so the smallest full
      // hello is still larger.
      EXPECT_GT(full.client_bytes_before_write, 1298u) << mode;
      // The 0-RTT rounds below would be full handshakes without the ticket, so the test stops here
      // if there is none.
      ASSERT_TRUE(in.client->HasTicket()) << mode;

      // Two rounds show that one ticket serves more than one connection.
      for (int i = 0; i < 2; ++i) {
        Outcome zero = conn::RunTask(ioc, Exchange(in, req, rep));
        ExpectCarried(zero, req, rep);
        EXPECT_EQ(zero.client_bytes_before_write, 0u) << mode;
      }
      // Only the native mode shows record headers on the wire after the hello.
      Outcome zero = conn::RunTask(ioc, Exchange(in, Pattern(10, 5), Pattern(10, 6)));
      // Offset of the first record in the client's first write: IV, relays, sealed length and
      // sealed ticket (16 + 16). For "x" it is 16 + 32 + 18 + 32 = 98. The request above is only
      // 10 bytes so that hello and record share that write.
      const size_t hello = 16 + (chain == "x" ? 32 : 1120 + 32) + 18 + 32;
      const bool looks_like_tls = zero.client_first_write[hello] == 0x17 &&
                                  zero.client_first_write[hello + 1] == 3 &&
                                  zero.client_first_write[hello + 2] == 3;
      // The header is in clear in "native" and "xorpub"; "random" masks it.
      EXPECT_EQ(looks_like_tls, mode != "random") << mode;
    }
  }
}

TEST(Handshake, DefaultPaddingAndChachaClient) {
  boost::asio::io_context ioc;
  Instances in = Make("xorpub", "0rtt", "300-600s", ServerSecrets("x"), "");
  in.client->set_use_aes(false);  // the server finds ChaCha20-Poly1305 by itself
  const Bytes req = Pattern(100, 7), rep = Pattern(200, 8);
  ExpectCarried(conn::RunTask(ioc, Exchange(in, req, rep)), req, rep);
  // The second exchange runs on the ticket from the first, so the other cipher is covered in 0-RTT
  // too.
  ExpectCarried(conn::RunTask(ioc, Exchange(in, req, rep)), req, rep);
}

TEST(Handshake, OneRttClientNeverKeepsATicket) {
  // Two ways to end up without a ticket: the client's setting rules out 0-RTT, or the server's
  // lifetime of 0 turns tickets off.
  for (const auto& [client_rtt, lifetime] :
       std::vector<std::pair<std::string, std::string>>{{"1rtt", "600s"}, {"0rtt", "0s"}}) {
    boost::asio::io_context ioc;
    Instances in = Make("native", client_rtt, lifetime, ServerSecrets("x"));
    const Bytes req = Pattern(10, 1), rep = Pattern(10, 2);
    ExpectCarried(conn::RunTask(ioc, Exchange(in, req, rep)), req, rep);
    EXPECT_FALSE(in.client->HasTicket()) << client_rtt << " " << lifetime;
    Outcome again = conn::RunTask(ioc, Exchange(in, req, rep));
    ExpectCarried(again, req, rep);
    // Bytes sent during the handshake show that the second connection was a full one again.
    EXPECT_GT(again.client_bytes_before_write, 0u);
  }
}

// The same 0-RTT hello and first record sent again: the server refuses the second one.
TEST(Handshake, ReplayedZeroRttHelloIsRefused) {
  for (const std::string mode : {"native", "random"}) {
    boost::asio::io_context ioc;
    Instances in = Make(mode, "0rtt", "600s", ServerSecrets("xm"));
    // 64 bytes fit one record, so the client's first write holds the complete hello and request to
    // send again.
    const Bytes req = Pattern(64, 1), rep = Pattern(64, 2);
    ExpectCarried(conn::RunTask(ioc, Exchange(in, req, rep)), req, rep);
    Outcome zero = conn::RunTask(ioc, Exchange(in, req, rep));
    ExpectCarried(zero, req, rep);
    // Makes sure that the recorded write is a 0-RTT hello; a replayed full hello would test
    // something else.
    ASSERT_EQ(zero.client_bytes_before_write, 0u);

    // Kept in a variable because a coroutine lambda finds its captures in the closure object,
    // which has to live until the task is done.
    auto replay = [&]() -> conn::Task<Error> {
      auto pair = co_await conn::TcpPair();
      (void)co_await pair.first->Write(zero.client_first_write);
      // The same server instance must answer, as it is the one that has seen this hello before.
      auto c = co_await in.server->Handshake(pair.second);
      co_return c.ok() ? Error{} : c.error();
    };
    Error err = conn::RunTask(ioc, replay());
    EXPECT_EQ(err, kReplayDetected) << mode << ": " << err.text();
  }
}

// A server that does not know the ticket answers with random bytes; the client's first read
// reports "new handshake needed", drops the ticket, and its next connection is a full one.
TEST(Handshake, UnknownTicketLeadsToAFullHandshake) {
  for (const std::string mode : {"native", "random"}) {
    boost::asio::io_context ioc;
    // Kept apart from the instances so that a second server can be built from the same keys.
    const auto secrets = ServerSecrets("x");
    Instances first = Make(mode, "0rtt", "600s", secrets);
    const Bytes req = Pattern(64, 1), rep = Pattern(64, 2);
    ExpectCarried(conn::RunTask(ioc, Exchange(first, req, rep)), req, rep);
    ASSERT_TRUE(first.client->HasTicket());
    // A connection keyed from another ticket does not drop this one.
    first.client->DropTicket(Bytes(96, 0));
    ASSERT_TRUE(first.client->HasTicket());

    // A restarted server: same keys, no tickets.
    Instances restarted = first;
    // Make also builds a client, which is dropped here. restarted.client is still the object that
    // first.client points to, so it brings the old ticket along.
    restarted.server = Make(mode, "0rtt", "600s", secrets).server;
    Outcome refused = conn::RunTask(ioc, Exchange(restarted, req, rep));
    EXPECT_EQ(refused.client_bytes_before_write, 0u);
    EXPECT_EQ(refused.server_err, kExpiredTicket) << refused.server_err.text();
    // The error comes from the client's read, not from its handshake or write: the hello has left
    // before the server can object.
    EXPECT_EQ(refused.client_err, kNewHandshakeNeeded) << mode << ": " << refused.client_err.text();
    EXPECT_FALSE(restarted.client->HasTicket());

    Outcome redial = conn::RunTask(ioc, Exchange(restarted, req, rep));
    ExpectCarried(redial, req, rep);
    EXPECT_GT(redial.client_bytes_before_write, 1298u);
    EXPECT_TRUE(restarted.client->HasTicket());
    // The ticket from the restarted server has to work as well, now in a 0-RTT connection.
    ExpectCarried(conn::RunTask(ioc, Exchange(restarted, req, rep)), req, rep);
  }
}

TEST(Handshake, ServerFaults) {
  // One way for a server to refuse a client that already holds a ticket from an earlier server.
  struct Case {
    std::string name;
    std::string chain;
    // The server that the second connection meets, given the first one's secrets.
    std::function<std::shared_ptr<ServerInstance>(const std::vector<Bytes>&)> second_server;
    std::string error_prefix;  // empty: compare with `error_is`
    Error error_is;
  };
  // With tickets off, the 0-RTT hello itself is refused. With another single key the server
  // derives a different secret, and a sealed field fails to open. With a wrong second key the
  // first relay still works, but the hash it carries does not fit the server's next key.
  const Case cases[] = {
      {"tickets off on the server", "xm",
       [](const std::vector<Bytes>& s) { return Make("native", "0rtt", "0s", s).server; }, "",
       kZeroRttNotAllowed},
      {"another static key", "x",
       [](const std::vector<Bytes>&) {
         return Make("native", "0rtt", "600s", ServerSecrets("x")).server;
       },
       "", common::crypto::kAuthFailed},
      {"another key further down the chain",
       "xm",
       [](const std::vector<Bytes>& s) {
         return Make("native", "0rtt", "600s", {s[0], RandomKey(64)}).server;
       },
       "unexpected hash32: [",
       {}},
  };
  for (const Case& c : cases) {
    boost::asio::io_context ioc;
    const auto secrets = ServerSecrets(c.chain);
    Instances in = Make("native", "0rtt", "600s", secrets);
    const Bytes req = Pattern(64, 1), rep = Pattern(64, 2);
    ExpectCarried(conn::RunTask(ioc, Exchange(in, req, rep)), req, rep);
    // Only the server is exchanged; the client keeps its keys and its ticket.
    in.server = c.second_server(secrets);
    Outcome o = conn::RunTask(ioc, Exchange(in, req, rep));
    if (c.error_prefix.empty()) {
      EXPECT_TRUE(Is(o.server_err, c.error_is)) << c.name << ": " << o.server_err.text();
    } else {
      // Only the start is compared, because the bytes listed after it depend on random keys.
      EXPECT_EQ(o.server_err.text().rfind(c.error_prefix, 0), 0u)
          << c.name << ": " << o.server_err.text();
    }
    // The client just has to fail; which error it sees is left open.
    EXPECT_TRUE(o.client_err) << c.name;
  }
}

TEST(Handshake, ServerChecksTheLengthAndTheX25519Key) {
  boost::asio::io_context ioc;
  Instances in = Make("native", "1rtt", "600s", ServerSecrets("x"));
  // A hand-made hello: an X25519 public key with its top bit set.
  Bytes hello(16 + 32 + 18, 0);
  // X25519 keys are little-endian, so the top bit of the last byte is bit 255, which a 255-bit
  // coordinate does not use. The rest of the hello is zero and could not be opened, so the
  // expected error also shows that this check comes first.
  hello[16 + 31] = 0x80;
  // Closing after the write gives the server an end of stream instead of an endless wait if it
  // asks for more bytes.
  auto run = [&](Bytes bytes) -> conn::Task<Error> {
    auto pair = co_await conn::TcpPair();
    (void)co_await pair.first->Write(bytes);
    (void)pair.first->Close();
    auto c = co_await in.server->Handshake(pair.second);
    co_return c.ok() ? Error{} : c.error();
  };
  EXPECT_EQ(conn::RunTask(ioc, run(hello)), kX25519HighBit);

  // Well-formed relays whose sealed length is neither 32 nor at least 1232.
  for (size_t length : {31, 33, 100, 1231}) {
    auto key = ParseClientKey(in.server->PublicKeys()[0]);
    ASSERT_TRUE(key.ok());
    // A length of 32 announces a sealed ticket, 1232 or more a full client hello (1216 + 16). The
    // values tried lie next to these limits or between them.
    Bytes bytes(16 + 32 + 18);
    ASSERT_FALSE(RandomBytes(std::span(bytes).first(16)));
    std::span<const uint8_t, 16> iv(bytes.data(), 16);
    // Writes the relay for the single key behind the IV and returns the secret that the server
    // will derive from it.
    auto nfs = WriteRelays({&*key, 1}, iv, kNative, std::span(bytes).subspan(16, 32));
    ASSERT_TRUE(nfs.ok());
    // Big-endian: 1231 is 0x04CF, so the bytes are 04 and CF.
    const uint8_t be[2] = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    // Offset 48 is the IV plus one relay (16 + 32). Two bytes and the 16-byte tag fill the
    // remaining 18 exactly, so the length opens correctly and only its value is at fault.
    CounterAead(iv, *nfs, true).Seal(bytes.data() + 48, be);
    EXPECT_EQ(conn::RunTask(ioc, run(bytes)), kTooShortLength) << length;
  }
  ServerInstance empty;
  auto pair = conn::RunTask(ioc, conn::TcpPair());
  // The peer has sent nothing, so the call must fail before its first read or it would not return.
  auto r = conn::RunTask(ioc, empty.Handshake(pair.second));
  EXPECT_EQ(r.error(), kUninitialized);
}

TEST(TicketLifetime, DrawnWithinTheSetting) {
  // The lifetimes are random, so the bounds are checked over many draws.
  for (int i = 0; i < 300; ++i) {
    // With one bound the result fits 50 to 99 whole percent of it: for 600 that is 300 to 594, in
    // steps of 6.
    const uint16_t one_bound = DrawTicketLifetime(600, 0);
    EXPECT_GE(one_bound, 300);
    EXPECT_LE(one_bound, 594);
    EXPECT_EQ(one_bound % 6, 0);
    const uint16_t range = DrawTicketLifetime(300, 600);
    EXPECT_GE(range, 300);
    // The upper bound itself is not drawn.
    EXPECT_LT(range, 600);
    EXPECT_EQ(DrawTicketLifetime(0, 0), 0);
    // Both bounds are above what 16 bits can hold, so the result stops at 65535 instead of
    // wrapping round.
    EXPECT_EQ(DrawTicketLifetime(200000, 300000), 65535);
  }
}

TEST(TicketStore, ForgetsTicketsTwoToThreeMinutesAfterTheLongestLifetime) {
  int64_t now = 1'000'000'020;  // 20 s into a minute
  // The store asks this function for the time, so the test can move the clock by changing now.
  TicketStore store(600, [&] { return now; });
  const Ticket t{1};
  store.Issue(t, Bytes(64, 1));
  Bytes pfs;
  // The second argument tells connections apart: the same ticket is accepted again with a new
  // value, while a repeated value counts as a replay.
  EXPECT_EQ(store.Redeem(t, Bytes(32, 1), pfs), TicketStore::Use::kAccepted);
  EXPECT_EQ(pfs, Bytes(64, 1));
  EXPECT_EQ(store.Redeem(t, Bytes(32, 1), pfs), TicketStore::Use::kReplay);
  EXPECT_EQ(store.Redeem(t, Bytes(32, 2), pfs), TicketStore::Use::kAccepted);
  now += 600 + 60;
  // 660 seconds after issue the ticket is past its 600-second lifetime but still in the store.
  EXPECT_EQ(store.Redeem(t, Bytes(32, 3), pfs), TicketStore::Use::kAccepted);
  now += 120;
  // 780 seconds after issue it is unknown, even with a value not used before.
  EXPECT_EQ(store.Redeem(t, Bytes(32, 4), pfs), TicketStore::Use::kUnknown);
  // The ticket is removed and not merely refused, so old entries do not pile up.
  EXPECT_EQ(store.size(), 0u);
}

}  // namespace
}  // namespace tarsel::transport::vless::encryption
