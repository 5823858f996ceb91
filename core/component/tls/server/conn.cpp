/*
 * Answers a TLS 1.3 client over inner_ and then serves as an encrypted stream on top of it. The
 * caller reads the first hello with ReadClientHello, may have it repeated through RetryRequest,
 * and passes the final one to Handshake; Read, Write and the copy loops come after that. Received
 * bytes gather in in_, OpenHeldRecord opens them with reader_, and plaintext that did not fit the
 * caller's room waits in plain_. Send seals with writer_ into sending_, a buffer reused by
 * successive writes. Handshake swaps keys exactly between the last record of one and the first of
 * the next.
 */
#include "component/tls/server/conn.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <utility>

#include "common/crypto/mlkem768.h"
#include "component/tls/handshake/codes.h"
#include "component/tls/handshake/key_schedule.h"
#include "component/tls/handshake/key_share.h"
#include "component/tls/handshake/messages.h"
#include "component/tls/server/ech.h"
#include "component/tls/server/server_messages.h"

namespace tarsel::component::tls::server {

namespace nc = common::net::conn;
namespace hs = handshake;

Conn::Conn(nc::ConnPtr inner) : inner_(std::move(inner)) {}

Result<std::optional<Conn::Record>> Conn::OpenHeldRecord(std::span<uint8_t> into) {
  for (;;) {
    auto next = in_.Next();
    if (!next) return next.error();
    if (!*next) return std::optional<Record>();
    const std::span<uint8_t> record = **next;
    // The record counts as consumed before it is opened; its bytes stay in place until in_
    // receives again, so `record` is still usable below.
    in_.Take(record.size());
    // A change_cipher_spec is sent in the clear for middleboxes and means nothing here.
    if (record[0] == engine::content::kChangeCipherSpec) continue;
    // The room must hold the sealed body, not just the plaintext: 1000 bytes of data under TLS 1.3
    // need 1000 + 1 type byte + 16 tag bytes = 1017.
    const bool direct = into.size() >= record.size() - engine::kRecordHeader;
    auto opened = reader_.Open(record, direct ? into.data() : nullptr);
    if (!opened) return opened.error();
    return std::optional<Record>(Record{opened->type, opened->fragment, direct});
  }
}

nc::Task<Result<Conn::Record>> Conn::ReadRecord(std::span<uint8_t> into) {
  for (;;) {
    auto held = OpenHeldRecord(into);
    if (!held) co_return held.error();
    if (*held) co_return **held;
    nc::IoResult r = co_await inner_->Read(in_.Room());
    in_.Received(r.n);
    // An error that came with bytes is held back, because those bytes may complete a record; the
    // loop looks at them first and reads again if they do not.
    if (r.err && r.n == 0) co_return r.err;
  }
}

nc::Task<Error> Conn::SendAlert(uint8_t alert) {
  // An alert is two bytes, the level (2 is fatal) and the code.
  const uint8_t fatal[] = {2, alert};
  co_return co_await Send(engine::content::kAlert, fatal);
}

nc::Task<Error> Conn::Send(uint8_t type, std::span<const uint8_t> data, nc::ReadySocket* direct) {
  sending_.clear();
  // The vector is empty here, so shrinking can give back the memory of an unusually large write
  // without copying anything.
  if (sending_.capacity() > engine::kKeptSending) sending_.shrink_to_fit();
  // TLS 1.3 records still carry the TLS 1.2 version number in their header.
  writer_.SealRecords(type, hs::version::kTls12, data, sending_);
  if (direct != nullptr && direct->Ready()) {
    const boost::asio::const_buffer bytes(sending_.data(), sending_.size());
    nc::IoResult w = co_await direct->WriteAll({&bytes, 1});
    co_return w.err;
  }
  nc::IoResult w = co_await inner_->Write(sending_);
  co_return w.err;
}

nc::Task<Result<Bytes>> Conn::ReadClientHello() {
  hs::MessageReader messages;
  for (;;) {
    auto record = co_await ReadRecord();
    if (!record) co_return record.error();
    if (record->type != engine::content::kHandshake)
      co_return Error::New("tls: first record is not a handshake");
    messages.Add(record->fragment);
    if (messages.TooLarge()) co_return Error::New("tls: ClientHello too large");
    if (auto next = messages.Next()) {
      // Bytes left after the hello are refused too: the client has to wait for an answer before it
      // sends more handshake data.
      if (next->first != hs::message::kClientHello || !messages.Empty())
        co_return Error::New("tls: expected a lone ClientHello");
      co_return std::move(next->second);
    }
  }
}

nc::Task<Error> Conn::Handshake(const ClientHelloInfo& hello, const Bytes& message,
                                const Credential& credential, EchAnswer ech) {
  if (!ListHas(hello.supported_versions, hs::version::kTls13))
    co_return Error::New("tls: client does not offer TLS 1.3");
  const hs::CipherSuite* suite = nullptr;
  // The client's order decides: the first suite it lists that is known here wins.
  for (uint16_t id : hello.cipher_suites) {
    if ((suite = hs::CipherSuiteById(id))) break;
  }
  if (suite == nullptr) co_return Error::New("tls: no cipher suite in common");
  auto exchange = AnswerKeyShare(hello);
  const EVP_MD* md = suite->md();
  if (!exchange) {
    // A client whose first shares are of other groups but that lists one this server answers
    // is asked once for a share of it (an OpenSSL client leads with whatever its system
    // configuration puts first).
    const auto group = RetryGroup(hello);
    // A non-empty prefix means a retry has been sent already, here or by RetryRequest, so there is
    // never a second one. With ECH accepted there is none either, since the second hello read
    // below is parsed as it arrives and no inner hello is opened from it.
    if (!group || !transcript_prefix_.empty() || ech.accepted) co_return exchange.error();
    const Bytes retry = HelloRetryRequestMessage(hello, suite->id, *group);
    // After a retry the transcript starts with a message_hash message holding the hash of the
    // first hello, in place of the hello itself.
    Bytes prefix = hs::HandshakeMessage(hs::message::kMessageHash, hs::Hash(md, message));
    prefix.insert(prefix.end(), retry.begin(), retry.end());
    transcript_prefix_ = std::move(prefix);
    if (Error err = co_await Send(engine::content::kHandshake, retry)) co_return err;
    auto second = co_await ReadClientHello();
    if (!second) co_return second.error();
    auto second_hello = ParseClientHello(*second);
    if (!second_hello) co_return second_hello.error();
    // This goes one level deep at most, as transcript_prefix_ is now set. The second hello and its
    // parsed form live in this frame until the inner call ends.
    co_return co_await Handshake(*second_hello, *second, credential, ech);
  }
  group_ = exchange->group;

  Bytes transcript = transcript_prefix_;
  transcript.insert(transcript.end(), message.begin(), message.end());
  Bytes server_hello = ServerHelloMessage(hello, suite->id, *exchange);
  // The confirmation is computed over the transcript as it stands before the ServerHello is added.
  if (ech.accepted) ConfirmEch(md, hello.random, transcript, server_hello, false);
  // Both steps that rewrite the random come before the ServerHello joins the transcript; otherwise
  // the two ends would hash different bytes and derive different keys.
  if (server_hello_sealer_) {
    if (Error err = server_hello_sealer_(server_hello)) co_return err;
  }
  transcript.insert(transcript.end(), server_hello.begin(), server_hello.end());
  const Bytes early = hs::HkdfExtract(md, {}, {});
  const Bytes handshake_secret =
      hs::HkdfExtract(md, hs::DeriveSecret(md, early, "derived", {}), exchange->secret);
  OPENSSL_cleanse(exchange->secret.data(), exchange->secret.size());
  // The handshake traffic secrets cover the transcript up to and including the ServerHello, so
  // they are derived before anything else is appended.
  const Bytes client_hs = hs::DeriveSecret(md, handshake_secret, "c hs traffic", transcript);
  const Bytes server_hs = hs::DeriveSecret(md, handshake_secret, "s hs traffic", transcript);
  const Bytes master =
      hs::HkdfExtract(md, hs::DeriveSecret(md, handshake_secret, "derived", {}), {});

  // The ServerHello has to leave before writer_ gets its keys, because the client can derive them
  // only after reading it.
  if (Error err = co_await Send(engine::content::kHandshake, server_hello)) co_return err;
  // A whole record by hand: type, version 3.3, length 1, body 1. It goes straight to inner_ and
  // not through Send, so it is never sealed.
  static const uint8_t kCcs[] = {engine::content::kChangeCipherSpec, 3, 3, 0, 1, 1};
  if (nc::IoResult w = co_await inner_->Write(kCcs); w.err) co_return w.err;
  writer_.Install(*suite, server_hs);

  Bytes extensions;
  hs::WireWriter ew(extensions);
  // Open reserves a length that Close fills in, so nested vectors are closed from the inside out.
  const size_t list = ew.Open(2);
  // Here the server's order decides: with h2 before http/1.1 in next_protos_, a client offering
  // http/1.1 and then h2 gets h2.
  for (const std::string& wanted : next_protos_) {
    if (std::find(hello.alpn.begin(), hello.alpn.end(), wanted) == hello.alpn.end()) continue;
    alpn_ = wanted;
    ew.U16(hs::extension::kAlpn);
    // For h2 the name takes 1 + 2 = 3 bytes, so the inner length is 3 and the outer one 2 + 3 = 5.
    const size_t body = ew.Open(2);
    const size_t names = ew.Open(2);
    ew.PutVector(1, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(wanted.data()),
                                             wanted.size()));
    ew.Close(names);
    ew.Close(body);
    break;
  }
  if (!ech.retry_configs.empty()) {
    ew.U16(hs::extension::kEncryptedClientHello);
    ew.PutVector(2, ech.retry_configs);
  }
  ew.Close(list);
  Bytes flight = hs::HandshakeMessage(hs::message::kEncryptedExtensions, extensions);
  Bytes certificate = CertificateMessage(credential);
  flight.insert(flight.end(), certificate.begin(), certificate.end());
  // At this point the flight holds EncryptedExtensions and Certificate; the two later messages are
  // added to the transcript one at a time, as each is computed over what precedes it.
  transcript.insert(transcript.end(), flight.begin(), flight.end());
  // The scheme follows from the key alone: a key that is not Ed25519 is signed with as ECDSA
  // P-256, so the credential must hold one of these two kinds.
  const uint16_t scheme = EVP_PKEY_get_id(credential.key.get()) == EVP_PKEY_ED25519
                              ? hs::scheme::kEd25519
                              : hs::scheme::kEcdsaP256Sha256;
  auto verify = CertificateVerifyMessage(md, credential, scheme, transcript);
  if (!verify) co_return verify.error();
  transcript.insert(transcript.end(), verify->begin(), verify->end());
  flight.insert(flight.end(), verify->begin(), verify->end());
  const Bytes finished = FinishedMessage(md, server_hs, transcript);
  transcript.insert(transcript.end(), finished.begin(), finished.end());
  flight.insert(flight.end(), finished.begin(), finished.end());
  if (Error err = co_await Send(engine::content::kHandshake, flight)) co_return err;

  // The application secrets cover the transcript up to the server's Finished. The client's
  // Finished is not part of them, which is why they can be derived before it arrives.
  const Bytes client_app = hs::DeriveSecret(md, master, "c ap traffic", transcript);
  const Bytes server_app = hs::DeriveSecret(md, master, "s ap traffic", transcript);
  // The two directions change keys at different times: the server has sent its last handshake
  // message, while the client's Finished still comes under its handshake key.
  writer_.Install(*suite, server_app);
  reader_.Install(*suite, client_hs);

  // The client's Finished (after an EncryptedExtensions of its own when it took ALPS, which
  // this server never offers).
  hs::MessageReader messages;
  for (;;) {
    auto record = co_await ReadRecord();
    if (!record) co_return record.error();
    if (record->type == engine::content::kAlert)
      co_return Error::New("tls: client sent an alert during the handshake");
    if (record->type != engine::content::kHandshake)
      co_return Error::New("tls: unexpected record during the handshake");
    messages.Add(record->fragment);
    if (auto next = messages.Next()) {
      const Bytes expected = FinishedMessage(md, client_hs, transcript);
      // Whole messages are compared, header included. The sizes are checked first because
      // CRYPTO_memcmp reads the full length from both buffers; it takes the same time wherever
      // they differ.
      if (next->first != hs::message::kFinished || next->second.size() != expected.size() ||
          CRYPTO_memcmp(next->second.data(), expected.data(), expected.size()) != 0)
        co_return Error::New("tls: invalid client finished");
      break;
    }
  }
  // Application records that arrived along with the Finished are still sealed in in_, so they are
  // opened with the key installed here.
  reader_.Install(*suite, client_app);
  handshake_done_ = true;
  co_return Error{};
}

std::vector<uint8_t> Conn::TakeDecrypted() {
  return engine::TakeOpened(plain_);
}

// These bytes follow the ones TakeDecrypted gives in stream order, since records are opened from
// the front.
std::vector<uint8_t> Conn::TakeUndecrypted() {
  return in_.TakeAll();
}

nc::Task<Result<Bytes>> Conn::RetryRequest(const ClientHelloInfo& hello, const Bytes& message,
                                           const Bytes& cookie, bool ech_accepted) {
  const hs::CipherSuite* suite = nullptr;
  for (uint16_t id : hello.cipher_suites) {
    // The suite picked here fixes the hash used for the transcript prefix; Handshake picks by the
    // same rule, so an unchanged suite list leads to the same hash.
    if ((suite = hs::CipherSuiteById(id))) break;
  }
  if (suite == nullptr) co_return Error::New("tls: no cipher suite in common");
  const EVP_MD* md = suite->md();
  Bytes body;
  hs::WireWriter w(body);
  // A HelloRetryRequest is a ServerHello recognised by its fixed random.
  const size_t extensions = OpenServerHello(w, hs::kHelloRetryRandom, hello, suite->id);
  w.U16(hs::extension::kCookie);
  const size_t c = w.Open(2);
  w.PutVector(2, cookie);
  w.Close(c);
  // ConfirmEch overwrites the last 8 bytes of the message, so this extension must be written last;
  // the zeros only hold the place.
  if (ech_accepted) {
    w.U16(hs::extension::kEncryptedClientHello);
    w.PutVector(2, Bytes(8, 0));
  }
  w.Close(extensions);
  Bytes retry = hs::HandshakeMessage(hs::message::kServerHello, body);
  Bytes prefix = hs::HandshakeMessage(hs::message::kMessageHash, hs::Hash(md, message));
  // The confirmation covers the message_hash and the request, so it is made before the request is
  // appended to the prefix.
  if (ech_accepted) ConfirmEch(md, hello.random, prefix, retry, true);
  prefix.insert(prefix.end(), retry.begin(), retry.end());
  transcript_prefix_ = std::move(prefix);
  if (Error err = co_await Send(engine::content::kHandshake, retry)) co_return err;
  co_return co_await ReadClientHello();
}

// Fills `p` from what has already been received. Given room for 20000 bytes and held records of
// 16384 and 5000, the first is opened straight into `p`; the second needs 5017 bytes where 3616
// are left, so it is opened in place, 3616 bytes are copied and 1384 stay in plain_ for the next
// call.
nc::Task<size_t> Conn::OpenHeld(std::span<uint8_t> p) {
  size_t n = 0;
  for (;;) {
    if (!plain_.empty()) {
      const size_t take = std::min(p.size() - n, plain_.size());
      std::copy_n(plain_.begin(), take, p.begin() + static_cast<ptrdiff_t>(n));
      plain_ = plain_.subspan(take);
      n += take;
    }
    if (n == p.size() || eof_ || read_failed_) break;
    if (n > 0 && one_record_per_read_) break;
    auto record = OpenHeldRecord(p.subspan(n));
    if (!record) {
      // The failure is kept rather than returned, so the bytes gathered before it still reach the
      // reader.
      read_failed_ = record.error();
      break;
    }
    if (!*record) break;
    if ((*record)->type == engine::content::kAlert) {
      eof_ = true;
    } else if ((*record)->type == engine::content::kApplicationData) {
      // The plaintext already lies at position n of `p`, so it is only counted.
      if ((*record)->in_room) {
        n += (*record)->fragment.size();
      } else {
        plain_ = (*record)->fragment;
      }
    }
  }
  co_return n;
}

void Conn::ReceivedIntoRoom(const nc::IoResult& r) {
  in_.Received(r.n);
  // An error that came with bytes is passed over, so that those bytes are opened first.
  if (!r.err || r.n > 0) return;
  if (!Is(r.err, nc::kEOF)) {
    read_failed_ = r.err;
  } else if (!in_.Empty()) {
    read_failed_ = Error::New("tls: connection closed inside a record");
  } else {
    eof_ = true;
  }
}

bool Conn::HoldsMore() {
  if (!plain_.empty()) return true;
  auto next = in_.Next();
  // A header no peer may send counts too: opening it fails.
  return !next || *next;
}

nc::Task<nc::IoResult> Conn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return nc::IoResult{};
  for (;;) {
    // Once it has bytes a read goes on only with records already here: it never waits then.
    if (const size_t n = co_await OpenHeld(p)) co_return nc::IoResult{n, {}};
    // Taking the error out of read_failed_ means it is reported once.
    if (read_failed_) co_return nc::IoResult{0, std::exchange(read_failed_, {})};
    if (eof_) co_return nc::IoResult{0, nc::kEOF};
    nc::IoResult r = co_await inner_->Read(in_.Room());
    in_.Received(r.n);
    if (r.err && r.n == 0) co_return nc::IoResult{0, r.err};
  }
}

nc::Task<nc::IoResult> Conn::Write(std::span<const uint8_t> p) {
  // Up to four records per write to the stream below, so that the buffer kept stays small.
  size_t done = 0;
  // The body runs at least once, so an empty write still goes through Send.
  do {
    const size_t n = std::min(p.size() - done, 4 * engine::kMaxPlaintext);
    if (Error err = co_await Send(engine::content::kApplicationData, p.subspan(done, n)))
      co_return nc::IoResult{done, err};
    done += n;
  } while (done < p.size());
  co_return nc::IoResult{p.size(), {}};
}

nc::TcpConn* Conn::SocketBelow() {
  nc::Conn* below = inner_.get();
  // A layer is skipped only if it passes both directions through unchanged and counts neither;
  // bypassing a counting layer would lose its totals.
  while (below->ReaderReplaceable() && below->WriterReplaceable() &&
         below->ReadCounter() == nullptr && below->WriteCounter() == nullptr &&
         below->Upstream() != nullptr)
    below = below->Upstream();
  return nc::ReadySocket::Direct(*below);
}

nc::Task<nc::CopyResult> Conn::WriteTo(nc::Conn& dst, nc::ByteCounter& moved) {
  nc::TcpConn* from = SocketBelow();
  nc::TcpConn* to = nc::ReadySocket::Direct(dst);
  // The direct loop needs a usable socket at both ends and finished keys. Reading one record at a
  // time is left to CopyBlocks, which goes through Read.
  if (from == nullptr || to == nullptr || one_record_per_read_ || !handshake_done_)
    co_return co_await nc::CopyBlocks(dst, *this, moved, engine::kMoveBlock);
  co_return co_await engine::MoveOpened(*this, *this, *from, dst, *to, moved);
}

nc::Task<nc::CopyResult> Conn::ReadFrom(nc::Conn& src, nc::ByteCounter& moved) {
  nc::TcpConn* from = nc::ReadySocket::Direct(src);
  nc::TcpConn* to = SocketBelow();
  // Unlike in WriteTo, one_record_per_read_ does not matter here, as it concerns reads only.
  if (from == nullptr || to == nullptr || !handshake_done_)
    co_return co_await nc::CopyBlocks(*this, src, moved, engine::kMoveBlock);
  co_return co_await engine::MoveSealed(*this, *this, src, *from, *to, moved);
}

}  // namespace tarsel::component::tls::server
