/*
 * Drives a TLS client handshake and then application data over the stream below. Received bytes
 * gather in in_, are opened record by record with reader_ and sorted by type in HandleRecord;
 * handshake messages go to handshake_, whose answers come back as events that ApplyEvents turns
 * into sent flights and new keys. Everything sealed by writer_ goes out under writing_, because a
 * reader may have to answer the server while a writer is busy. Read and Write run the handshake
 * first if it is not done, and report an error kept in failed_.
 */
#include "component/tls/engine/conn.h"

#include <algorithm>
#include <cstring>

#include "common/net/context_conn.h"
#include "component/tls/engine/alert_text.h"
#include "component/tls/handshake/codes.h"

namespace tarsel::component::tls::engine {

namespace nc = common::net::conn;
using handshake::Event;
using handshake::Level;

std::shared_ptr<Conn> Client(nc::ConnPtr c, ca::TLSConfigPtr config,
                             handshake::HelloLayout layout) {
  return std::make_shared<Conn>(std::move(c), std::move(config), std::move(layout));
}

Conn::Conn(nc::ConnPtr inner, ca::TLSConfigPtr config, handshake::HelloLayout layout)
    : LayerConn(std::move(inner)), handshake_(std::move(config), std::move(layout)) {}

Conn::Conn(nc::ConnPtr inner, ca::TLSConfigPtr config, handshake::HelloLayout layout,
           handshake::HelloRandom draws)
    : LayerConn(std::move(inner)),
      handshake_(std::move(config), std::move(layout), std::move(draws)) {}

nc::Task<Error> Conn::HandshakeContext(context::cancel::ContextPtr ctx) {
  // A context that is null or cannot end needs no guard over the stream.
  if (!ctx || !ctx->CanEnd()) co_return co_await Handshake();
  auto guard = common::net::SetupContextForConn(ctx, inner_);
  Error err = co_await Handshake();
  // Done gets a pointer to err, so that the context's error can take the place of the stream
  // failure its closing caused.
  co_await guard.Done(&err);
  co_return err;
}

nc::Task<Error> Conn::Handshake() {
  // Repeated calls return at once: success after a finished handshake, the kept error after a
  // failed one.
  if (handshake_done_) co_return Error{};
  if (failed_) co_return failed_;
  if (Error err = handshake_.Start()) {
    // Nothing has been sent yet, so there is no one to tell.
    failed_ = err;
    co_return err;
  }
  if (Error err = co_await ApplyEvents()) co_return err;
  while (!handshake_.Done()) {
    if (Error err = co_await ReadRecord()) co_return err;
    // ReadRecord reports the end of the stream as success with eof_ set, so without this check the
    // loop would go round again for a record that never comes.
    if (eof_) {
      failed_ = Error::New("tls: connection closed during the handshake");
      co_return failed_;
    }
  }
  handshake_done_ = true;
  co_return Error{};
}

// Only notes the alert, since sending has to wait and this is no coroutine; ActOnRecord sends it
// once HandleRecord has returned.
Error Conn::Failed(uint8_t alert, Error err) {
  failed_ = err;
  pending_alert_ = alert;
  return err;
}

nc::Task<void> Conn::SendPendingAlert() {
  if (!pending_alert_) co_return;
  // An alert's body is two bytes, the level (2 is fatal) and the description.
  const Bytes body = {2, *pending_alert_};
  pending_alert_.reset();
  co_await writing_.Lock();
  // The result is dropped because failed_ already holds the error that matters to callers.
  Error ignored = co_await SendLocked(content::kAlert, body);
  (void)ignored;
  writing_.Unlock();
}

// Events are applied strictly in order: a new write secret covers the handshake bytes after it and
// not those before. The lock is held for the whole batch, so application data cannot slip in
// between a message and the change of keys that belongs to it.
nc::Task<Error> Conn::ApplyEvents() {
  std::vector<Event> events = handshake_.TakeEvents();
  if (events.empty()) co_return Error{};
  co_await writing_.Lock();
  Error result;
  for (auto& e : events) {
    // The level moves together with the key, because Provide is told it with each fragment and
    // application data is refused until it is kApplication.
    if (e.kind == Event::Kind::kReadSecret) {
      reader_.Install(*handshake_.Suite(), e.data);
      read_level_ = e.level;
    } else if (e.kind == Event::Kind::kWriteSecret) {
      writer_.Install(*handshake_.Suite(), e.data);
    } else if (e.kind == Event::Kind::kReadKeys12) {
      // Only kept for now: TLS 1.2 records sent before the server's change_cipher_spec are still
      // in the clear and would not open with these keys.
      pending_read_ = handshake::DecodeKeys12(e.data);
    } else if (e.kind == Event::Kind::kWriteKeys12) {
      // A whole record written by hand: type, version 3,3, length 0,1 and the body byte 1. It has
      // to leave before Install12, as the server expects protected records right after it.
      static const uint8_t kCcs[] = {content::kChangeCipherSpec, 3, 3, 0, 1, 1};
      nc::IoResult w = co_await inner_->Write(kCcs);
      if ((result = w.err)) break;
      writer_.Install12(handshake::DecodeKeys12(e.data));
    } else {
      // Middlebox compatibility: one change_cipher_spec before our second flight, when the
      // ClientHello carried a session id (TLS 1.3 only; TLS 1.2 has a real one).
      if (hello_sent_ && !compat_ccs_sent_ && handshake_.Version() != handshake::version::kTls12 &&
          !handshake_.Hello()->Draws().session_id.empty()) {
        compat_ccs_sent_ = true;
        // Always in the clear, whatever keys are in place.
        static const uint8_t kCcs[] = {content::kChangeCipherSpec, 3, 3, 0, 1, 1};
        nc::IoResult w = co_await inner_->Write(kCcs);
        if ((result = w.err)) break;
      }
      if ((result = co_await SendLocked(content::kHandshake, e.data))) break;
      hello_sent_ = true;
    }
  }
  // Failures in the loop leave it by break and not by co_return, so the lock is given back on
  // those paths too.
  writing_.Unlock();
  if (result) failed_ = result;
  co_return result;
}

nc::Task<Error> Conn::SendLocked(uint8_t type, std::span<const uint8_t> data,
                                 nc::ReadySocket* direct) {
  // The first ClientHello goes out as TLS 1.0 records, as browsers send it.
  const uint16_t version = hello_sent_ ? handshake::version::kTls12 : handshake::version::kTls10;
  sending_.clear();
  // clear keeps the capacity for the next write; a buffer that grew past kKeptSending is given
  // back instead.
  if (sending_.capacity() > kKeptSending) sending_.shrink_to_fit();
  // Sealing and sending share one hold of the lock, because each record is protected under its
  // sequence number and must arrive in that order.
  writer_.SealRecords(type, version, data, sending_);
  if (direct != nullptr && direct->Ready()) {
    const boost::asio::const_buffer bytes(sending_.data(), sending_.size());
    nc::IoResult w = co_await direct->WriteAll({&bytes, 1});
    co_return w.err;
  }
  nc::IoResult w = co_await inner_->Write(sending_);
  co_return w.err;
}

bool Conn::WholeRecordHeld() {
  // Next has three answers: an error for a bad header, no value while the record is incomplete, or
  // the record.
  auto next = in_.Next();
  // A header no peer may send counts too: acting on it fails.
  return !next || *next;
}

nc::Task<Error> Conn::Receive() {
  nc::IoResult r = co_await inner_->Read(in_.Room());
  co_return Received(r);
}

Error Conn::Received(const nc::IoResult& r) {
  in_.Received(r.n);
  // A read that brought bytes as well as an error counts as a success, so the bytes are worked on
  // first.
  if (!r.err || r.n > 0) return Error{};
  if (Is(r.err, nc::kEOF)) {
    // A stream that ends without close_notify in the middle of a record is cut short.
    if (!in_.Empty()) {
      failed_ = Error::New("tls: connection closed inside a record");
      return failed_;
    }
    eof_ = true;
    return Error{};
  }
  failed_ = r.err;
  return r.err;
}

nc::Task<Error> Conn::ReadRecord() {
  while (!WholeRecordHeld()) {
    if (Error err = co_await Receive()) co_return err;
    if (eof_) co_return Error{};
  }
  // No room is offered, so the record is opened in place inside in_.
  co_return co_await ActOnRecord({});
}

nc::Task<Error> Conn::ActOnRecord(std::span<uint8_t> into) {
  Error err = co_await HandleRecord(into);
  // The alert goes out before the error is returned, so a caller that closes the stream on failure
  // does not cut it off.
  co_await SendPendingAlert();
  co_return err;
}

nc::Task<Error> Conn::HandleRecord(std::span<uint8_t> into) {
  delivered_ = 0;
  auto next = in_.Next();
  if (!next) {
    const bool overflow = Is(next.error(), kRecordOverflow);
    co_return Failed(overflow ? handshake::alert::kRecordOverflow : handshake::alert::kDecodeError,
                     next.error());
  }
  // Callers come here only once WholeRecordHeld is true, so past the error check there is a
  // record.
  const std::span<uint8_t> record = **next;
  in_.Take(record.size());
  // Opened straight into the reader's room when the whole record fits there (what it holds
  // need not be application data: any other kind is acted on from there), else in place.
  const bool direct = into.size() >= record.size() - kRecordHeader;
  // The test above counts the sealed body without its header: a record of 5 + 117 bytes needs 117
  // bytes of room, although less plaintext comes out.
  auto opened = reader_.Open(record, direct ? into.data() : nullptr);
  if (!opened) {
    Error err = opened.error();
    co_return Failed(Is(err, kRecordOverflow) ? handshake::alert::kRecordOverflow
                     : Is(err, kBadRecordMac) ? handshake::alert::kBadRecordMac
                                              : handshake::alert::kUnexpectedMessage,
                     err);
  }
  const uint8_t type = opened->type;
  const std::span<const uint8_t> fragment = opened->fragment;

  switch (type) {
    case content::kHandshake: {
      if (fragment.empty())
        co_return Failed(handshake::alert::kUnexpectedMessage,
                         Error::New("tls: empty handshake record"));
      if (Error err = handshake_.Provide(read_level_, fragment))
        co_return Failed(handshake_.FailureAlert(), err);
      // Run after each fragment, since it may have completed a message that brings new keys, and
      // the next record has to be opened with those.
      co_return co_await ApplyEvents();
    }
    case content::kApplicationData:
      // Before the handshake's end nothing would read it, and it would sit where the
      // handshake's next records are received.
      if (read_level_ != Level::kApplication || !handshake_.Done())
        co_return Failed(handshake::alert::kUnexpectedMessage,
                         Error::New("tls: application data before the handshake ended"));
      if (direct) {
        delivered_ = fragment.size();
      } else {
        plain_ = fragment;
      }
      co_return Error{};
    case content::kAlert:
      if (fragment.size() != 2)
        co_return Failed(handshake::alert::kDecodeError, Error::New("tls: malformed alert"));
      if (fragment[1] == handshake::alert::kCloseNotify) {
        eof_ = true;
        co_return Error{};
      }
      failed_ = Error::New("tls: remote error: " + AlertText(fragment[1]));
      co_return failed_;
    case content::kChangeCipherSpec:
      // A TLS 1.3 server may send this record during the handshake for the sake of middleboxes;
      // with no TLS 1.2 keys waiting it is dropped without effect.
      if (handshake_.Done() || fragment.size() != 1 || fragment[0] != 1)
        co_return Failed(handshake::alert::kUnexpectedMessage,
                         Error::New("tls: unexpected change_cipher_spec"));
      if (pending_read_) {
        if (!pending_read_->suite)
          co_return Failed(handshake::alert::kInternalError, Error::New("tls: bad TLS 1.2 keys"));
        reader_.Install12(*pending_read_);
        pending_read_.reset();
        // In TLS 1.2 the same keys cover the server's Finished and the data after it, so the level
        // goes straight to kApplication.
        read_level_ = Level::kApplication;
      }
      co_return Error{};
    default:
      co_return Failed(handshake::alert::kUnexpectedMessage,
                       Error::New("tls: unknown record type"));
  }
}

nc::Task<size_t> Conn::OpenHeld(std::span<uint8_t> p) {
  size_t n = 0;
  for (;;) {
    if (!plain_.empty()) {
      // Example: p has 100 bytes and plain_ holds 30, so 70 remain. A TLS 1.3 record with a
      // 90-byte body does not fit and is opened in place to 73 bytes; the next turn copies 70 and
      // leaves 3 in plain_ for the next read.
      const size_t take = std::min(p.size() - n, plain_.size());
      std::memcpy(p.data() + n, plain_.data(), take);
      plain_ = plain_.subspan(take);
      n += take;
    }
    // A failure or the end after some bytes is given by the next read.
    if (n == p.size() || failed_ || eof_ || !WholeRecordHeld()) break;
    // Tested only once there are bytes, so records without data, such as a session ticket, do not
    // end the read.
    if (n > 0 && one_record_per_read_) break;
    // The error is not lost: it stays in failed_, which Read looks at once the bytes are used up.
    if (co_await ActOnRecord(p.subspan(n))) break;
    n += delivered_;
  }
  co_return n;
}

nc::Task<nc::IoResult> Conn::Read(std::span<uint8_t> p) {
  // Without this an empty buffer would keep the loop below reading for data it has no room to
  // deliver.
  if (p.empty()) co_return nc::IoResult{};
  if (!handshake_done_) {
    if (Error err = co_await Handshake()) co_return nc::IoResult{0, err};
  }
  for (;;) {
    // Held bytes come before a failure or the end, and the stream below is read only when none are
    // left, as that overwrites what plain_ points at.
    if (const size_t n = co_await OpenHeld(p)) co_return nc::IoResult{n, {}};
    if (failed_) co_return nc::IoResult{0, failed_};
    if (eof_) co_return nc::IoResult{0, nc::kEOF};
    if (Error err = co_await Receive()) co_return nc::IoResult{0, err};
  }
}

bool Conn::OpensPeerRecord(std::span<const uint8_t> record) {
  if (!handshake_done_ || !reader_.Active()) return false;
  // Opening works in place and leaves garbage behind on failure, so it works on a copy.
  Bytes copy(record.begin(), record.end());
  auto size = RecordSize(copy);
  // Exactly one whole record is accepted; a short one or trailing bytes give false before the keys
  // are used.
  if (!size || !*size || **size != copy.size()) return false;
  return reader_.Open(copy).ok();
}

std::vector<uint8_t> Conn::TakeDecrypted() {
  return TakeOpened(plain_);
}

std::vector<uint8_t> Conn::TakeUndecrypted() {
  return in_.TakeAll();
}

nc::Task<nc::IoResult> Conn::Write(std::span<const uint8_t> p) {
  if (!handshake_done_) {
    if (Error err = co_await Handshake()) co_return nc::IoResult{0, err};
  }
  if (failed_) co_return nc::IoResult{0, failed_};
  co_await writing_.Lock();
  // Up to four records per write to the stream below.
  size_t done = 0;
  Error err;
  while (done < p.size()) {
    // With the TLS limit of 16384 bytes a record, 150000 bytes go out as 65536, 65536 and 18928.
    // done grows after each chunk is sent, so a failure in the second reports 65536.
    const size_t n = std::min(p.size() - done, 4 * kMaxPlaintext);
    if ((err = co_await SendLocked(content::kApplicationData, p.subspan(done, n)))) break;
    done += n;
  }
  writing_.Unlock();
  co_return nc::IoResult{done, err};
}

nc::Task<Error> Conn::UpdateKeys(bool ask_peer) {
  if (!handshake_done_) co_return Error::New("tls: key update before the handshake is done");
  if (Error err = handshake_.UpdateKeys(ask_peer)) co_return err;
  co_return co_await ApplyEvents();
}

nc::Task<nc::CopyResult> Conn::WriteTo(nc::Conn& dst, nc::ByteCounter& moved) {
  nc::TcpConn* from = nc::ReadySocket::Direct(*inner_);
  nc::TcpConn* to = nc::ReadySocket::Direct(dst);
  // The direct loop needs plain TCP on both sides and a finished handshake, and it may take
  // several records at once, so one record per read rules it out too.
  if (from == nullptr || to == nullptr || one_record_per_read_ || !handshake_done_)
    co_return co_await nc::CopyBlocks(dst, *this, moved, kMoveBlock);
  co_return co_await MoveOpened(*this, *this, *from, dst, *to, moved);
}

nc::Task<nc::CopyResult> Conn::ReadFrom(nc::Conn& src, nc::ByteCounter& moved) {
  nc::TcpConn* from = nc::ReadySocket::Direct(src);
  nc::TcpConn* to = nc::ReadySocket::Direct(*inner_);
  if (from == nullptr || to == nullptr || !handshake_done_)
    co_return co_await nc::CopyBlocks(*this, src, moved, kMoveBlock);
  co_return co_await MoveSealed(*this, *this, src, *from, *to, moved);
}

nc::Task<Error> Conn::SealAndSend(std::span<const uint8_t> data, nc::ReadySocket& out) {
  co_await writing_.Lock();
  Error err = co_await SendLocked(content::kApplicationData, data, &out);
  writing_.Unlock();
  co_return err;
}

Error Conn::Close() {
  return inner_->Close();
}

}  // namespace tarsel::component::tls::engine
