#include "transport/shadowtls/server.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cstring>
#include <deque>

#include "common/net/conn/copy.h"
#include "common/net/conn/waiters.h"
#include "common/net/relay.h"
#include "component/resolver/resolver.h"
#include "log/log.h"
#include "transport/layer/layer_conn.h"
#include "transport/shadowtls/hmac.h"
#include "transport/shadowtls/record.h"
#include "transport/shadowtls/shadow_conn.h"
#include "transport/shadowtls/verified_conn.h"

namespace tarsel::transport::shadowtls {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

const Error kRelayedToFallback = Error::New("shadow-tls: connection relayed to fallback");

namespace {

// How many untagged application-data records a version 2 client may send before it is taken
// for a visitor.
constexpr int kV2FallbackAfter = 2;

// A recognised version 3 client's stream with the user it proved to be.
class AuthenticatedConn final : public layer::LayerConn {
 public:
  AuthenticatedConn(conn::ConnPtr inner, std::string user)
      : LayerConn(std::move(inner)), user_(std::move(user)) {}
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override { return inner_->Read(p); }
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  const std::string& User() const { return user_; }

 private:
  std::string user_;
};

// Version 2: what the handshake server sends reaches the client through this layer, which
// keeps the HMAC of it until the connection falls back.
class HashWriteConn {
 public:
  HashWriteConn(conn::ConnPtr c, const std::string& password) : c_(std::move(c)), hmac_(password) {}

  conn::Task<conn::IoResult> Write(std::span<const uint8_t> d) {
    conn::IoResult w = co_await c_->Write(d);
    if (hmac_ && w.n > 0) {
      if (has_content_) {
        const std::array<uint8_t, 20> sum = hmac_->Sum();
        std::memcpy(last_sum_.data(), sum.data(), last_sum_.size());
        has_last_ = true;
      }
      Absorb(d.first(w.n));
      has_content_ = true;
    }
    co_return w;
  }
  // Whether `tag` is the digest of everything written, or of everything before the latest
  // write (the client may have sent its tag before that write reached it), or of everything up
  // to the end of one of the latest records: a TLS 1.3 site sends its session tickets after
  // the client's Finished, often one write each, and a client that has not read them yet
  // tags what came before them.
  enum class Match { kNone, kCurrent, kLast, kRecordEnd };
  Match Sums(std::span<const uint8_t> tag) const {
    if (!hmac_ || !has_content_) return Match::kNone;
    const std::array<uint8_t, 20> sum = hmac_->Sum();
    if (std::memcmp(sum.data(), tag.data(), 8) == 0) return Match::kCurrent;
    if (has_last_ && std::memcmp(last_sum_.data(), tag.data(), 8) == 0) return Match::kLast;
    for (const auto& end : record_ends_) {
      if (std::memcmp(end.data(), tag.data(), 8) == 0) return Match::kRecordEnd;
    }
    return Match::kNone;
  }
  void Fallback() { hmac_.reset(); }
  conn::Conn& Conn() { return *c_; }

 private:
  // The records the tag may lag behind: the tickets of a site and a little room.
  static constexpr size_t kRecordEndsKept = 8;

  // Absorbs `d`, following the record framing of the site's bytes to keep the digests at
  // record ends.
  void Absorb(std::span<const uint8_t> d) {
    while (!d.empty()) {
      size_t take;
      if (header_at_ < kHeaderSize) {
        take = std::min(kHeaderSize - header_at_, d.size());
        std::memcpy(header_.data() + header_at_, d.data(), take);
        header_at_ += take;
        if (header_at_ == kHeaderSize)
          body_left_ = static_cast<size_t>(header_[3] << 8 | header_[4]);
      } else {
        take = std::min(body_left_, d.size());
        body_left_ -= take;
      }
      hmac_->Write(d.first(take));
      d = d.subspan(take);
      if (header_at_ == kHeaderSize && body_left_ == 0) {
        header_at_ = 0;
        const std::array<uint8_t, 20> sum = hmac_->Sum();
        if (record_ends_.size() == kRecordEndsKept) record_ends_.pop_front();
        record_ends_.emplace_back();
        std::memcpy(record_ends_.back().data(), sum.data(), 8);
      }
    }
  }

  conn::ConnPtr c_;
  std::optional<Hmac> hmac_;
  bool has_content_ = false;
  bool has_last_ = false;
  std::array<uint8_t, 8> last_sum_{};
  std::array<uint8_t, kHeaderSize> header_{};
  size_t header_at_ = 0;
  size_t body_left_ = 0;
  std::deque<std::array<uint8_t, 8>> record_ends_;
};

conn::Task<Error> WriteAll(conn::Conn& c, std::span<const uint8_t> d) {
  conn::IoResult w = co_await c.Write(d);
  co_return w.err;
}

void CloseWrite(conn::Conn& c) {
  (void)c.CloseWrite();
}

void FinishCopyDirection(conn::Conn& destination, conn::Conn& source, const Error& err) {
  if (err) {
    (void)destination.Close();
    (void)source.Close();
  } else {
    CloseWrite(destination);
  }
}

bool Ignorable(const Error& err) {
  return !err || Is(err, conn::kEOF) || Is(err, conn::kClosed) || Is(err, conn::kTimeout) ||
         err.text().find("use of closed network connection") != std::string::npos;
}

Error JoinCopyErrors(std::vector<Error> errors) {
  std::vector<Error> kept;
  for (Error& e : errors)
    if (!Ignorable(e)) kept.push_back(std::move(e));
  return Join(std::move(kept));
}

// Relays both ways to the end; the error when that ended cleanly is the fallback result.
conn::Task<Error> RelayToEnd(conn::ConnPtr a, conn::ConnPtr b) {
  co_await common::net::Relay(std::move(a), std::move(b));
  co_return kRelayedToFallback;
}

// Version 1: copies records until this direction has passed a ChangeCipherSpec and one more
// handshake record (or a second ChangeCipherSpec).
conn::Task<Error> CopyUntilHandshakeFinished(conn::Conn& destination, conn::Conn& source) {
  bool seen_ccs = false;
  for (;;) {
    Result<Bytes> record = co_await ReadFrame(source);
    if (!record) co_return record.error();
    if (Error err = co_await WriteAll(destination, *record)) co_return err;
    const uint8_t type = (*record)[0];
    if (type == kHandshake) {
      if (seen_ccs) co_return Error{};
    } else if (type == kChangeCipherSpec) {
      if (seen_ccs) co_return Error{};
      seen_ccs = true;
    } else {
      co_return Errorf("shadow-tls: unexpected TLS record type: %d", int{type});
    }
  }
}

conn::Task<Error> RelayHandshake(conn::ConnPtr c, conn::ConnPtr h) {
  std::optional<Error> first, second;
  auto run = [&](conn::Conn& destination, conn::Conn& source) -> conn::Task<void> {
    Error err = co_await CopyUntilHandshakeFinished(destination, source);
    if (!first) {
      first = err;
      if (err) {
        (void)c->SetDeadline(conn::Clock::now());
        (void)h->Close();
      }
    } else {
      second = err;
    }
  };
  co_await (run(*h, *c) && run(*c, *h));
  if (*first) co_return *first;
  co_return second.value_or(Error{});
}

// Version 1: `first` is the client's ClientHello record, already read.
conn::Task<Result<conn::ConnPtr>> ServerV1(context::cancel::ContextPtr ctx, conn::ConnPtr c,
                                           const ServerConfig& config, Bytes first) {
  if (first[0] != kHandshake) {
    co_return Errorf("shadow-tls: relay handshake: shadow-tls: unexpected TLS record type: %d",
                     int{first[0]});
  }
  Result<conn::ConnPtr> h = co_await config.handshake.Dial(ctx);
  if (!h) co_return Errorf("shadow-tls: dial handshake server: %w", h.error());
  Error err = co_await WriteAll(**h, first);
  if (!err) err = co_await RelayHandshake(c, *h);
  (void)(*h)->Close();
  if (err) co_return Errorf("shadow-tls: relay handshake: %w", err);
  log::Debugln("[ShadowTLS] handshake finished");
  co_return c;
}

const HandshakeConfig& SelectHandshake(const ServerConfig& config,
                                       const Result<std::string>& name) {
  if (name && config.handshake_for_server_name) {
    if (auto it = config.handshake_for_server_name->find(*name);
        it != config.handshake_for_server_name->end()) {
      return it->second;
    }
  }
  return config.handshake;
}

// Reads one record with the client's own first record in front.
class FirstRecordSource {
 public:
  FirstRecordSource(conn::Conn& c, Bytes first) : c_(c), first_(std::move(first)) {}
  conn::Task<Result<Bytes>> Next() {
    if (first_) {
      Bytes r = std::move(*first_);
      first_.reset();
      co_return r;
    }
    co_return co_await ReadFrame(c_);
  }

 private:
  conn::Conn& c_;
  std::optional<Bytes> first_;
};

struct V2Outcome {
  bool fallback = false;
  Bytes payload{};
  Error err{};
};

conn::Task<V2Outcome> CopyUntilHandshakeFinishedV2(conn::Conn& h, FirstRecordSource& source,
                                                   HashWriteConn& hashed) {
  int untagged = 0;
  for (;;) {
    Result<Bytes> record = co_await source.Next();
    if (!record) co_return V2Outcome{.err = record.error()};
    const Bytes& r = *record;
    if (r[0] == kApplicationData && r.size() >= kHeaderSize + 8) {
      const std::span<const uint8_t> tag = std::span(r).subspan(kHeaderSize, 8);
      switch (hashed.Sums(tag)) {
        case HashWriteConn::Match::kCurrent:
          log::Debugln("[ShadowTLS] match current hashcode");
          co_return V2Outcome{.payload = Bytes(r.begin() + kHeaderSize + 8, r.end())};
        case HashWriteConn::Match::kLast:
          log::Debugln("[ShadowTLS] match last hashcode");
          co_return V2Outcome{.payload = Bytes(r.begin() + kHeaderSize + 8, r.end())};
        case HashWriteConn::Match::kRecordEnd:
          log::Debugln("[ShadowTLS] match hashcode at an earlier record end");
          co_return V2Outcome{.payload = Bytes(r.begin() + kHeaderSize + 8, r.end())};
        case HashWriteConn::Match::kNone:
          log::Debugln("[ShadowTLS] hashcode mismatch");
          break;
      }
    }
    if (r[0] == kApplicationData) ++untagged;
    if (Error err = co_await WriteAll(h, r)) co_return V2Outcome{.err = err};
    if (untagged > kV2FallbackAfter) co_return V2Outcome{.fallback = true};
  }
}

// Copies everything `source` sends to `write` until the source ends (no error then) or fails.
template <class Writer>
conn::Task<Error> CopyAll(conn::Conn& source, Writer&& write) {
  Bytes buffer(32 * 1024);
  for (;;) {
    conn::IoResult r = co_await source.Read(buffer);
    if (r.n > 0) {
      conn::IoResult w = co_await write(std::span<const uint8_t>(buffer.data(), r.n));
      if (w.err) co_return w.err;
    }
    if (r.err) co_return Is(r.err, conn::kEOF) ? Error{} : r.err;
  }
}

conn::Task<Result<conn::ConnPtr>> ServerV2(context::cancel::ContextPtr ctx, conn::ConnPtr c,
                                           const ServerConfig& config, Bytes first) {
  const HandshakeConfig& target = SelectHandshake(config, ExtractServerName(first));
  Result<conn::ConnPtr> dialed = co_await target.Dial(ctx);
  if (!dialed) co_return Errorf("shadow-tls: dial handshake server: %w", dialed.error());
  conn::ConnPtr h = *dialed;
  HashWriteConn hashed(c, config.password);
  FirstRecordSource source(*c, std::move(first));

  // Task A runs from the start: the handshake server's bytes to the client, hashed. Task B
  // (client to handshake server) runs only after a fallback.
  bool a_done = false, b_started = false, b_done = false, fallback = false;
  Error a_err, b_err;
  conn::Waiters a_finished;
  V2Outcome outcome;
  auto task_a = [&]() -> conn::Task<void> {
    a_err = co_await CopyAll(*h, [&](std::span<const uint8_t> d) { return hashed.Write(d); });
    a_done = true;
    if (fallback && b_started && !b_done) FinishCopyDirection(*c, *h, a_err);
    a_finished.Wake();
  };
  auto main_flow = [&]() -> conn::Task<void> {
    outcome = co_await CopyUntilHandshakeFinishedV2(*h, source, hashed);
    if (!outcome.fallback) {
      (void)h->Close();
      while (!a_done)
        co_await a_finished.Wait(conn::kNoDeadline);
      co_return;
    }
    log::Warnln("[ShadowTLS] fallback connection");
    hashed.Fallback();
    fallback = true;
    if (a_done) FinishCopyDirection(*c, *h, a_err);
    b_started = true;
    conn::CopyResult copied = co_await conn::Copy(*h, *c);
    b_err = copied.err;
    b_done = true;
    if (!a_done) FinishCopyDirection(*h, *c, b_err);
    while (!a_done)
      co_await a_finished.Wait(conn::kNoDeadline);
  };
  co_await (task_a() && main_flow());
  (void)h->Close();
  if (outcome.fallback) {
    Error joined = JoinCopyErrors({b_err, a_err});
    co_return joined ? joined : kRelayedToFallback;
  }
  if (outcome.err) co_return outcome.err;
  log::Debugln("[ShadowTLS] handshake finished");
  co_return conn::ConnPtr(
      std::make_shared<ShadowConn>(c, std::nullopt, std::move(outcome.payload)));
}

// Version 3, client to handshake server: records pass until one carries the client's tag.
conn::Task<Result<Bytes>> CopyByFrameUntilHMACMatches(conn::Conn& c, conn::Conn& h, Hmac& chain,
                                                      std::span<const uint8_t> server_random) {
  for (;;) {
    Result<Bytes> record = co_await ReadFrame(c);
    if (!record) co_return Errorf("shadow-tls: read client record: %w", record.error());
    const Bytes& r = *record;
    if (r.size() > kHeaderSize + kTagSize && r[0] == kApplicationData) {
      const std::span<const uint8_t> payload = std::span(r).subspan(kHeaderSize + kTagSize);
      HmacReset(chain, server_random, 'C');
      chain.Write(payload);
      if (TagsEqual(chain.Sum(), std::span(r).subspan(kHeaderSize, kTagSize))) {
        HmacReset(chain, server_random, 'C');
        chain.Write(payload);
        chain.Write(std::span(r).subspan(kHeaderSize, kTagSize));
        co_return Bytes(payload.begin(), payload.end());
      }
    }
    if (Error err = co_await WriteAll(h, r)) {
      co_return Errorf("shadow-tls: write client record: %w", err);
    }
  }
}

// Version 3, handshake server to client: data records go XORed with the key and tagged by the
// rewrite chain, so the client can tell a ShadowTLS server relayed them.
conn::Task<Error> CopyByFrameWithModification(conn::Conn& h, conn::Conn& c,
                                              const std::string& password,
                                              std::span<const uint8_t> server_random, Hmac& chain) {
  const std::array<uint8_t, 32> key = Kdf(password, server_random);
  for (;;) {
    Result<Bytes> record = co_await ReadFrame(h);
    if (!record) co_return Errorf("shadow-tls: read server record: %w", record.error());
    Bytes& r = *record;
    if (r[0] != kApplicationData) {
      if (Error err = co_await WriteAll(c, r)) {
        co_return Errorf("shadow-tls: write server record: %w", err);
      }
      continue;
    }
    const std::span<uint8_t> body = std::span(r).subspan(kHeaderSize);
    for (size_t i = 0; i < body.size(); ++i)
      body[i] ^= key[i % key.size()];
    chain.Write(body);
    const std::array<uint8_t, 20> sum = chain.Sum();
    std::array<uint8_t, kHeaderSize + kTagSize> head{};
    const auto header = RecordHeader(kApplicationData, body.size() + kTagSize);
    std::memcpy(head.data(), header.data(), kHeaderSize);
    std::memcpy(head.data() + kHeaderSize, sum.data(), kTagSize);
    if (Error err = co_await WriteGathered(c, head, body)) {
      co_return Errorf("shadow-tls: write modified server record: %w", err);
    }
  }
}

conn::Task<Result<Bytes>> RelayV3Handshake(conn::ConnPtr c, conn::ConnPtr h,
                                           const std::string& password,
                                           std::span<const uint8_t> server_random, Hmac& rewrite,
                                           Hmac& client_chain) {
  enum class Who { kNone, kClient, kServer };
  Who first = Who::kNone;
  Result<Bytes> from_client = Error::New("shadow-tls: relay did not finish");
  Error from_server;
  auto client_side = [&]() -> conn::Task<void> {
    from_client = co_await CopyByFrameUntilHMACMatches(*c, *h, client_chain, server_random);
    if (first == Who::kNone) {
      first = Who::kClient;
      (void)h->Close();
      if (!from_client) (void)c->SetDeadline(conn::Clock::now());
    }
  };
  auto server_side = [&]() -> conn::Task<void> {
    from_server = co_await CopyByFrameWithModification(*h, *c, password, server_random, rewrite);
    if (first == Who::kNone) {
      first = Who::kServer;
      (void)h->Close();
      (void)c->SetDeadline(conn::Clock::now());
    }
  };
  co_await (client_side() && server_side());
  if (first == Who::kClient && from_client) co_return std::move(*from_client);
  if (first == Who::kServer && from_server) co_return from_server;
  if (!from_client) co_return from_client.error();
  co_return from_server ? from_server : Error::New("shadow-tls: relay ended");
}

conn::Task<Result<HandshakeConfig>> SelectV3Handshake(const ServerConfig& config,
                                                      const std::string& name, bool authenticated) {
  if (config.handshake_for_server_name) {
    if (auto it = config.handshake_for_server_name->find(name);
        it != config.handshake_for_server_name->end()) {
      co_return it->second;
    }
  }
  const bool wildcard = config.wildcard_sni == WildcardSNI::kAll ||
                        (config.wildcard_sni == WildcardSNI::kAuthed && authenticated);
  if (!wildcard) co_return config.handshake;
  const auto host_port = [](const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]:443" : host + ":443";
  };
  HandshakeConfig target{host_port(name), config.handshake.DialContext};
  if (authenticated) co_return target;
  // A visitor must not turn the server into a relay into its own networks: its name is dialed
  // only at a public address, the one checked here.
  Result<asio::ip::address> ip = co_await config.resolve(name);
  if (!ip || !IsPublicAddress(*ip)) co_return config.handshake;
  target.Server = host_port(ip->to_string());
  co_return target;
}

conn::Task<Result<conn::ConnPtr>> ServerV3(context::cancel::ContextPtr ctx, conn::ConnPtr c,
                                           const ServerConfig& config, Bytes first) {
  Result<std::string> name = ExtractServerName(first);
  if (!name) co_return Errorf("shadow-tls: extract server name: %w", name.error());
  Result<size_t> user = VerifyClientHello(first, config.users);
  Result<HandshakeConfig> target = co_await SelectV3Handshake(config, *name, user.ok());
  if (!target) co_return target.error();
  if (!user) {
    log::Warnln("[ShadowTLS] client hello verify failed: %v", user.error());
    Result<conn::ConnPtr> h = co_await target->Dial(ctx);
    if (!h) co_return Errorf("shadow-tls: dial fallback server: %w", h.error());
    if (Error err = co_await WriteAll(**h, first)) {
      (void)(*h)->Close();
      co_return Errorf("shadow-tls: write client handshake: %w", err);
    }
    co_return co_await RelayToEnd(c, *h);
  }
  log::Debugln("[ShadowTLS] client hello verify success");
  Result<conn::ConnPtr> dialed = co_await target->Dial(ctx);
  if (!dialed) co_return Errorf("shadow-tls: dial handshake server: %w", dialed.error());
  conn::ConnPtr h = *dialed;
  struct CloseAtEnd {
    conn::ConnPtr h;
    ~CloseAtEnd() { (void)h->Close(); }
  } close_at_end{h};
  if (Error err = co_await WriteAll(*h, first)) {
    co_return Errorf("shadow-tls: write client handshake: %w", err);
  }
  Result<Bytes> server_hello = co_await ReadFrame(*h);
  if (!server_hello)
    co_return Errorf("shadow-tls: read server handshake: %w", server_hello.error());
  if (Error err = co_await WriteAll(*c, *server_hello)) {
    co_return Errorf("shadow-tls: write server handshake: %w", err);
  }
  std::optional<std::array<uint8_t, 32>> random = ServerRandom(*server_hello);
  if (!random) {
    log::Warnln("[ShadowTLS] server random extract failed, will copy bidirectional");
    co_return co_await RelayToEnd(c, h);
  }
  if (config.strict_mode && !IsServerHelloSupportTLS13(*server_hello)) {
    log::Warnln("[ShadowTLS] TLS 1.3 is not supported, will copy bidirectional");
    co_return co_await RelayToEnd(c, h);
  }
  if (log::Level() <= log::DEBUG) {
    log::Debugln("[ShadowTLS] client authenticated, server random extracted: %x",
                 std::string_view(reinterpret_cast<const char*>(random->data()), random->size()));
  }
  const User& found = config.users[*user];
  Hmac rewrite(found.Password), to_client(found.Password), from_client(found.Password);
  rewrite.Write(*random);
  HmacReset(to_client, *random, 'S');
  Result<Bytes> payload =
      co_await RelayV3Handshake(c, h, found.Password, *random, rewrite, from_client);
  if (!payload) co_return Errorf("shadow-tls: relay handshake: %w", payload.error());
  log::Debugln("[ShadowTLS] handshake relay finished");
  conn::ConnPtr stream = std::make_shared<VerifiedConn>(
      c, std::move(to_client), std::move(from_client), std::nullopt, std::move(*payload));
  if (found.Name.empty()) co_return stream;
  co_return conn::ConnPtr(std::make_shared<AuthenticatedConn>(stream, found.Name));
}

}  // namespace

conn::Task<Result<conn::ConnPtr>> HandshakeConfig::Dial(context::cancel::ContextPtr ctx) const {
  if (!Valid()) co_return Error::New("shadow-tls: missing handshake information");
  co_return co_await DialContext(std::move(ctx), "tcp", Server);
}

WildcardSNI ParseWildcardSNI(const std::string& text) {
  if (text == "authed") return WildcardSNI::kAuthed;
  if (text == "all") return WildcardSNI::kAll;
  return WildcardSNI::kOff;
}

bool IsPublicAddress(const asio::ip::address& ip) {
  if (ip.is_v6()) {
    const asio::ip::address_v6 v6 = ip.to_v6();
    if (v6.is_v4_mapped())
      return IsPublicAddress(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
    const auto b = v6.to_bytes();
    if (v6.is_loopback() || v6.is_unspecified() || v6.is_multicast()) return false;
    if ((b[0] & 0xfe) == 0xfc) return false;                  // unique local
    if (b[0] == 0xfe && (b[1] & 0x80) == 0x80) return false;  // link- and site-local
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // docs
    return true;
  }
  const auto b = ip.to_v4().to_bytes();
  if (b[0] == 0 || b[0] == 10 || b[0] == 127 || b[0] >= 224) return false;
  if (b[0] == 100 && (b[1] & 0xc0) == 64) return false;  // shared address space
  if (b[0] == 169 && b[1] == 254) return false;
  if (b[0] == 172 && (b[1] & 0xf0) == 16) return false;
  if (b[0] == 192 && b[1] == 168) return false;
  if (b[0] == 192 && b[1] == 0 && b[2] == 0) return false;
  if (b[0] == 198 && (b[1] & 0xfe) == 18) return false;  // benchmarking
  return true;
}

Result<ServerConfig> NewServerConfig(
    int version, std::string password, std::vector<User> users, HandshakeConfig handshake,
    std::optional<std::map<std::string, HandshakeConfig>> handshake_for_server_name,
    bool strict_mode, int wildcard_sni) {
  if (version < 1 || version > 3)
    return Errorf("shadow-tls: unknown protocol version: %d", version);
  if (version == 3 && users.empty()) return Error::New("shadow-tls: at least one user is required");
  if (wildcard_sni < 0 || wildcard_sni > 2) {
    return Error::New("shadow-tls: invalid wildcard SNI mode");
  }
  if (!handshake.Valid() && !(version == 3 && wildcard_sni != 0)) {
    return Error::New("shadow-tls: missing default handshake information");
  }
  if (handshake_for_server_name) {
    for (const auto& [name, target] : *handshake_for_server_name) {
      if (name.empty() || !target.Valid()) {
        return Errorf("shadow-tls: invalid handshake for server name %q", name);
      }
    }
  }
  ServerConfig config;
  config.version = version;
  config.password = std::move(password);
  config.users = std::move(users);
  config.handshake = std::move(handshake);
  config.handshake_for_server_name = std::move(handshake_for_server_name);
  config.strict_mode = strict_mode;
  config.wildcard_sni = static_cast<WildcardSNI>(wildcard_sni);
  config.resolve = [](const std::string& host) -> conn::Task<Result<asio::ip::address>> {
    co_return co_await component::resolver::ResolveIP(host);
  };
  return config;
}

conn::Task<Result<conn::ConnPtr>> Server(context::cancel::ContextPtr ctx, conn::ConnPtr c,
                                         const ServerConfig* config) {
  if (!c || !config) co_return Error::New("shadow-tls: nil connection or server config");
  // A visitor that never sends its ClientHello does not hold the connection (nor, in version
  // 1, a connection to the site) for ever.
  (void)c->SetReadDeadline(conn::Clock::now() + config->first_record_timeout);
  Result<Bytes> first = co_await ReadFrame(*c);
  (void)c->SetReadDeadline(conn::kNoDeadline);
  if (!first) co_return Errorf("shadow-tls: read client handshake: %w", first.error());
  if (config->version == 1) co_return co_await ServerV1(ctx, c, *config, std::move(*first));
  if (config->version == 2) co_return co_await ServerV2(ctx, c, *config, std::move(*first));
  co_return co_await ServerV3(ctx, c, *config, std::move(*first));
}

std::optional<std::string> UserFromConn(conn::Conn& c) {
  for (conn::Conn* at = &c; at; at = at->Upstream()) {
    if (auto* authenticated = dynamic_cast<AuthenticatedConn*>(at)) return authenticated->User();
  }
  return std::nullopt;
}

}  // namespace tarsel::transport::shadowtls
