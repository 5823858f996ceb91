#include "component/tls/client.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "common/net/conn/copy_one_read.h"
#include "common/net/conn/errors.h"
#include "common/net/context_conn.h"
#include "common/pool/held_block.h"
#include "component/tls/peer_alert.h"

namespace tarsel::component::tls {

namespace nc = common::net::conn;

namespace {

// Several TLS records (each up to 16 KiB and its expansion) per read from the stream below: a
// bulk transfer then takes one receive call for a few records, not one or two per record.
constexpr size_t kReadChunk = 64 * 1024;
// The input buffer once a receive filled all its room: a bulk download then takes a few times
// more records per receive, and the layers above write them on in larger writes.
constexpr size_t kBulkInput = 256 * 1024;
constexpr size_t kRecordHeader = 5;
constexpr size_t kMaxRecordPlaintext = 16384;
// The least room a receive gets: a whole record of the largest size TLS allows.
constexpr size_t kRecordRoom = kRecordHeader + kMaxRecordPlaintext + 2048;
// The most output buffer kept between writes.
constexpr size_t kKeptOutput = 256 * 1024;
// Plaintext moved at once by WriteTo and ReadFrom, and once a transfer fills that, in bulk.
constexpr size_t kMoveBlock = 64 * 1024;
// (the records of a bulk block stay within the output kept).
constexpr size_t kBulkBlock = 192 * 1024;

// SSL_get_error reads the thread's error queue, so the queue is emptied before every read and
// write. Emptying it walks all of its slots even when nothing is queued, a few percent of a bulk
// transfer's time: it is emptied only when it holds something.
void ClearQueuedErrors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

}  // namespace

Result<std::shared_ptr<Conn>> Client(nc::ConnPtr c, ca::TLSConfigPtr config) {
  SSL* ssl = SSL_new(config->ctx.get());
  if (ssl == nullptr) {
    ERR_clear_error();
    return Error::New("tls: cannot create a connection");
  }
  SSL_set_connect_state(ssl);
  // The connection owns ssl from here on, also when the setup below fails.
  auto tls = std::make_shared<Conn>(std::move(c), config, ssl);
  if (Error err = ca::PrepareClient(*config, ssl)) return err;
  return tls;
}

BIO_METHOD* Conn::BioMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarsel conn");
    BIO_meth_set_read(m, &Conn::BioRead);
    BIO_meth_set_write(m, &Conn::BioWrite);
    BIO_meth_set_ctrl(m, &Conn::BioCtrl);
    BIO_meth_set_create(m, [](BIO* bio) {
      BIO_set_init(bio, 1);
      return 1;
    });
    return m;
  }();
  return method;
}

int Conn::BioRead(BIO* bio, char* out, int size) {
  auto* c = static_cast<Conn*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  // Nothing received yet means "wait for more", not end of stream.
  if (c->Buffered() == 0) {
    BIO_set_retry_read(bio);
    return -1;
  }
  const size_t n = std::min(c->Buffered(), static_cast<size_t>(std::max(size, 0)));
  std::memcpy(out, c->in_.get() + c->in_pos_, n);
  c->in_pos_ += n;
  return static_cast<int>(n);
}

int Conn::BioWrite(BIO* bio, const char* data, int size) {
  auto* c = static_cast<Conn*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  // As bytes of the vector's own type, so that the insert is one block copy.
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  // Once a whole record waits, the records of a bulk block grow the buffer to the size kept in
  // one step: doubled from one record it would end just above that size, be let go after every
  // write and copy itself over four times while filling again.
  const size_t needed = c->out_.size() + static_cast<size_t>(size);
  if (needed > c->out_.capacity() && c->out_.size() >= kMaxRecordPlaintext && needed <= kKeptOutput)
    c->out_.reserve(kKeptOutput);
  c->out_.insert(c->out_.end(), bytes, bytes + size);
  return size;
}

long Conn::BioCtrl(BIO* bio, int cmd, long, void*) {
  auto* c = static_cast<Conn*>(BIO_get_data(bio));
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_PENDING:
      return static_cast<long>(c->Buffered());
    case BIO_CTRL_WPENDING:
      return static_cast<long>(c->out_.size());
    default:
      return 0;
  }
}

Conn::Conn(nc::ConnPtr inner, std::shared_ptr<const void> settings, SSL* ssl)
    : LayerConn(std::move(inner)),
      settings_(std::move(settings)),
      ssl_(ssl),
      in_(new uint8_t[kReadChunk]),
      in_cap_(kReadChunk) {
  BIO* bio = BIO_new(BioMethod());
  BIO_set_data(bio, this);
  // One BIO both ways; ssl_ owns it.
  SSL_set_bio(ssl_, bio, bio);
}

Conn::~Conn() {
  SSL_free(ssl_);
}

std::string Conn::NegotiatedProtocol() const {
  const unsigned char* data = nullptr;
  unsigned int size = 0;
  SSL_get0_alpn_selected(ssl_, &data, &size);
  return std::string(reinterpret_cast<const char*>(data), size);
}

nc::Task<Error> Conn::HandshakeContext(context::cancel::ContextPtr ctx) {
  if (!ctx || !ctx->CanEnd()) co_return co_await Handshake();
  auto guard = common::net::SetupContextForConn(ctx, inner_);
  Error err = co_await Handshake();
  co_await guard.Done(&err);
  co_return err;
}

nc::Task<Error> Conn::Handshake() {
  for (;;) {
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl_);
    const int code = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
    Error failure = code == SSL_ERROR_NONE || code == SSL_ERROR_WANT_READ ? Error{} : Failure(code);
    // The alert that tells the server why goes out too.
    if (Error err = co_await Flush()) co_return failure ? failure : err;
    if (failure) co_return failure;
    if (code == SSL_ERROR_NONE) co_return Error{};
    if (Error err = co_await Fill()) co_return err;
  }
}

nc::Task<nc::IoResult> Conn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return nc::IoResult{};
  if (read_failure_) co_return nc::IoResult{0, std::exchange(read_failure_, Error{})};
  // Records already received are opened into the same read, so the copy above writes them on
  // in one call instead of one call per record.
  size_t got = 0;
  for (;;) {
    ClearQueuedErrors();
    size_t n = 0;
    const int r = SSL_read_ex(ssl_, p.data() + got, p.size() - got, &n);
    const int code = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
    Error failure;
    // Reading may produce records of its own (alerts, key update answers).
    if (!out_.empty()) failure = co_await Flush();
    if (!failure && code == SSL_ERROR_NONE) {
      got += n;
      if (got < p.size() && !one_record_per_read_ && WholeRecordBuffered()) continue;
      co_return nc::IoResult{got, {}};
    }
    if (!failure && code == SSL_ERROR_ZERO_RETURN) failure = nc::kEOF;
    if (!failure && code != SSL_ERROR_WANT_READ) failure = Failure(code);
    if (got > 0) {
      read_failure_ = failure;
      co_return nc::IoResult{got, {}};
    }
    if (failure) co_return nc::IoResult{0, failure};
    if (Error err = co_await Fill()) co_return nc::IoResult{0, err};
  }
}

bool Conn::WholeRecordBuffered() const {
  if (Buffered() < kRecordHeader) return false;
  const uint8_t* header = in_.get() + in_pos_;
  const size_t length = size_t{header[3]} << 8 | header[4];
  return Buffered() >= kRecordHeader + length;
}

std::vector<uint8_t> Conn::TakeDecrypted() {
  std::vector<uint8_t> out;
  // With bytes pending, SSL_read hands them out without touching the input buffer.
  for (int pending = SSL_pending(ssl_); pending > 0; pending = SSL_pending(ssl_)) {
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(pending));
    size_t n = 0;
    ERR_clear_error();
    if (SSL_read_ex(ssl_, out.data() + at, static_cast<size_t>(pending), &n) != 1) n = 0;
    out.resize(at + n);
    if (n == 0) break;
  }
  return out;
}

std::vector<uint8_t> Conn::TakeUndecrypted() {
  std::vector<uint8_t> out(in_.get() + in_pos_, in_.get() + in_end_);
  in_pos_ = in_end_ = 0;
  return out;
}

nc::Task<nc::IoResult> Conn::Write(std::span<const uint8_t> p) {
  size_t done = 0;
  while (done < p.size()) {
    ClearQueuedErrors();
    size_t n = 0;
    const int r = SSL_write_ex(ssl_, p.data() + done, p.size() - done, &n);
    if (r != 1) co_return nc::IoResult{done, Failure(SSL_get_error(ssl_, r))};
    if (Error err = co_await Flush()) co_return nc::IoResult{done, err};
    done += n;
  }
  co_return nc::IoResult{done, {}};
}

Error Conn::Failure(int code) {
  // The verification result stays set when verification is skipped: it explains only a
  // handshake that fails.
  const long verify = SSL_get_verify_result(ssl_);
  if (verify != X509_V_OK && !SSL_is_init_finished(ssl_)) {
    ERR_clear_error();
    if (Error check = ca::ConnectionCheckFailure(ssl_))
      return Error::Wrapping("tls: failed to verify certificate: " + check.text(), {check});
    return Error::New(std::string("tls: failed to verify certificate: ") +
                      X509_verify_cert_error_string(verify));
  }
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (code == SSL_ERROR_SYSCALL && e == 0) {
    return Error::New("tls: connection closed during the exchange");
  }
  if (e == 0) return Error::New("tls: error " + std::to_string(code));
  char text[256];
  ERR_error_string_n(e, text, sizeof(text));
  if (auto alert = ReceivedAlert(e))
    return Error::Wrapping(std::string("tls: ") + text, {PeerAlert(*alert)});
  return Error::New(std::string("tls: ") + text);
}

nc::Task<Error> Conn::Flush(nc::ReadySocket* direct) {
  co_await writing_.Lock();
  Error result;
  // Records that OpenSSL seals while these are written collect in out_ for the next round.
  while (!out_.empty()) {
    sending_.swap(out_);
    nc::IoResult w;
    if (direct != nullptr && direct->Ready()) {
      const boost::asio::const_buffer bytes(sending_.data(), sending_.size());
      w = co_await direct->WriteAll({&bytes, 1});
    } else {
      w = co_await inner_->Write(sending_);
    }
    sending_.clear();
    // A very large write leaves no buffer of its size behind.
    if (sending_.capacity() > kKeptOutput) sending_.shrink_to_fit();
    if (w.err) {
      result = w.err;
      break;
    }
  }
  writing_.Unlock();
  co_return result;
}

std::span<uint8_t> Conn::Room(size_t cap) {
  // Received straight into the input buffer, behind what OpenSSL has not taken yet (part of a
  // record), which moves to the front when the room behind it is short of a record.
  if (in_pos_ == in_end_) in_pos_ = in_end_ = 0;
  if (in_cap_ - in_end_ < kRecordRoom && in_pos_ > 0) {
    std::memmove(in_.get(), in_.get() + in_pos_, Buffered());
    in_end_ -= in_pos_;
    in_pos_ = 0;
  }
  if (in_cap_ - in_end_ < kRecordRoom || in_cap_ < cap) {
    size_t bigger_cap = in_cap_;
    while (bigger_cap - in_end_ < kRecordRoom || bigger_cap < cap)
      bigger_cap *= 2;
    auto bigger = std::make_unique_for_overwrite<uint8_t[]>(bigger_cap);
    std::memcpy(bigger.get(), in_.get(), in_end_);
    in_ = std::move(bigger);
    in_cap_ = bigger_cap;
  }
  return {in_.get() + in_end_, in_cap_ - in_end_};
}

nc::Task<Error> Conn::Fill() {
  const std::span<uint8_t> room = Room(last_fill_full_ ? kBulkInput : 0);
  nc::IoResult r = co_await inner_->Read(room);
  last_fill_full_ = r.n == room.size();
  in_end_ += r.n;
  if (r.err && r.n == 0) co_return r.err;
  co_return Error{};
}

Conn::Opened Conn::OpenInto(std::span<uint8_t> p, size_t& got, Error& failure) {
  while (got < p.size()) {
    ClearQueuedErrors();
    size_t n = 0;
    const int r = SSL_read_ex(ssl_, p.data() + got, p.size() - got, &n);
    const int code = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
    if (code == SSL_ERROR_NONE) {
      got += n;
      // After a whole record the next one is tried only when it is all here.
      if (SSL_pending(ssl_) > 0 || WholeRecordBuffered()) continue;
      return got < p.size() ? Opened::kMore : Opened::kFull;
    }
    if (code == SSL_ERROR_WANT_READ) return Opened::kMore;
    if (code == SSL_ERROR_ZERO_RETURN) return Opened::kEnd;
    failure = Failure(code);
    return Opened::kFailed;
  }
  return Opened::kFull;
}

nc::Task<nc::CopyResult> Conn::WriteTo(nc::Conn& dst, nc::ByteCounter& moved) {
  nc::TcpConn* from = nc::ReadySocket::Direct(*inner_);
  nc::TcpConn* to = nc::ReadySocket::Direct(dst);
  std::optional<nc::ReadySocket> in;
  std::optional<nc::ReadySocket> out;
  if (from != nullptr && to != nullptr && !one_record_per_read_) {
    in.emplace(*from);
    out.emplace(*to);
  }
  common::pool::HeldBlock plain;
  size_t block = kMoveBlock;
  nc::CopyResult result;
  // Set once a read found the socket empty: the next one waits first.
  bool drained = false;
  for (;;) {
    if (!in || !in->Ready() || !out->Ready() || read_failure_) {
      // Through Read and Write, a block at a time.
      const bool over = co_await nc::CopyOneRead(dst, *this, plain.Get(kMoveBlock), result, moved);
      if (over) break;
      continue;
    }
    // Every record received is opened into the block. While the reads bring whole records'
    // worth, more are taken without waiting, so that one write carries several; a trickle of
    // small records goes out as it comes, or the extra reads would cost more than they save.
    const std::span<uint8_t> bytes = plain.Get(block);
    size_t got = 0;
    Error failure;
    Opened opened = OpenInto(bytes, got, failure);
    bool bulk = true;
    while (opened == Opened::kMore && !drained && (got == 0 || bulk)) {
      std::span<uint8_t> room = Room(block);
      const boost::asio::mutable_buffer into(room.data(), room.size());
      std::optional<nc::IoResult> r = in->TryReadSome({&into, 1});
      if (!r) {
        drained = true;
        break;
      }
      in_end_ += r->n;
      if (r->n == 0) {
        if (Is(r->err, nc::kEOF)) {
          opened = Opened::kEnd;
        } else {
          failure = r->err;
          opened = Opened::kFailed;
        }
        break;
      }
      bulk = r->n >= kRecordRoom;
      opened = OpenInto(bytes, got, failure);
    }
    // Reading may produce records of its own (alerts, key update answers).
    if (!out_.empty()) {
      if (Error err = co_await Flush(&*in); err && opened != Opened::kFailed) {
        failure = err;
        opened = Opened::kFailed;
      }
    }
    if (got > 0) {
      const boost::asio::const_buffer data(bytes.data(), got);
      nc::IoResult w = co_await out->WriteAll({&data, 1});
      result.n += static_cast<int64_t>(w.n);
      moved.Count(static_cast<int64_t>(w.n));
      if (w.err) {
        result.err = w.err;
        break;
      }
      // A bulk transfer fills the block: a larger one takes more records per write.
      if (got == block) block = kBulkBlock;
    }
    if (opened == Opened::kEnd) break;
    if (opened == Opened::kFailed) {
      if (!Is(failure, nc::kEOF)) result.err = failure;
      break;
    }
    if (opened == Opened::kFull || !drained) continue;
    if (Error err = co_await in->WaitReadable()) {
      result.err = err;
      break;
    }
    drained = false;
  }
  co_return result;
}

nc::Task<nc::CopyResult> Conn::ReadFrom(nc::Conn& src, nc::ByteCounter& moved) {
  nc::TcpConn* from = nc::ReadySocket::Direct(src);
  nc::TcpConn* to = nc::ReadySocket::Direct(*inner_);
  std::optional<nc::ReadySocket> in;
  std::optional<nc::ReadySocket> out;
  if (from != nullptr && to != nullptr) {
    in.emplace(*from);
    out.emplace(*to);
  }
  common::pool::HeldBlock plain;
  size_t block = kMoveBlock;
  nc::CopyResult result;
  for (;;) {
    if (!in || !in->Ready()) {
      const bool over = co_await nc::CopyOneRead(*this, src, plain.Get(kMoveBlock), result, moved);
      if (over) break;
      continue;
    }
    // What one read gives becomes records side by side, sent in one call.
    const std::span<uint8_t> bytes = plain.Get(block);
    const boost::asio::mutable_buffer into(bytes.data(), bytes.size());
    nc::IoResult r = co_await in->ReadSome({&into, 1});
    if (r.n > 0) {
      Error err;
      for (size_t done = 0; done < r.n && !err;) {
        ERR_clear_error();
        size_t n = 0;
        const int sealed = SSL_write_ex(ssl_, bytes.data() + done, r.n - done, &n);
        if (sealed != 1) err = Failure(SSL_get_error(ssl_, sealed));
        done += n;
      }
      // Records sealed before a failure still go out, as Write's do.
      if (Error sent = co_await Flush(&*out); !err) err = sent;
      if (err) {
        result.err = err;
        break;
      }
      result.n += static_cast<int64_t>(r.n);
      moved.Count(static_cast<int64_t>(r.n));
      if (r.n == block) block = kBulkBlock;
    }
    if (r.err) {
      if (!Is(r.err, nc::kEOF)) result.err = r.err;
      break;
    }
  }
  co_return result;
}

}  // namespace tarsel::component::tls
