#include "transport/tlsmirror/mirror_relay.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/cancel/context.h"

namespace tarsel::transport::tlsmirror {

namespace {

constexpr size_t kReadBufferSize = 65536;
constexpr size_t kCopyChunk = 32768;
// A writer that finds several records queued sends up to this many bytes of them in one write.
constexpr size_t kWriteBatchBytes = 65536;

}  // namespace

// The reader of one direction after its first record: the bytes that came behind the first
// record, then the connection. Whole records come out of it; when a record cannot be read, the
// bytes it holds and the rest of the connection are copied through unchanged.
class MirrorRelay::RecordSource {
 public:
  RecordSource(std::span<const uint8_t> pending, conn::ConnPtr source)
      : buffer_(pending.begin(), pending.end()), source_(std::move(source)) {}

  conn::Task<Result<Record>> Next() {
    Record record;
    for (;;) {
      const std::span<const uint8_t> held(buffer_.data() + start_, buffer_.size() - start_);
      auto used = ParseRecord(held, record);
      if (!used.ok()) co_return used.error();
      if (*used) {
        start_ += **used;
        co_return record;
      }
      Error err = co_await Fill();
      if (err) co_return err;
    }
  }

  // Writes the held bytes, then everything the connection gives until it ends.
  conn::Task<Error> CopyTo(conn::Conn& sink) {
    if (start_ < buffer_.size()) {
      const std::span<const uint8_t> held(buffer_.data() + start_, buffer_.size() - start_);
      const conn::IoResult w = co_await sink.Write(held);
      if (w.err) co_return w.err;
    }
    buffer_.clear();
    start_ = 0;
    std::vector<uint8_t> chunk(kCopyChunk);
    for (;;) {
      const conn::IoResult r = co_await source_->Read(chunk);
      if (r.n > 0) {
        const conn::IoResult w = co_await sink.Write(std::span(chunk).first(r.n));
        if (w.err) co_return w.err;
      }
      if (Is(r.err, conn::kEOF)) co_return Error();
      if (r.err) co_return r.err;
    }
  }

 private:
  conn::Task<Error> Fill() {
    if (start_ > 0) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(start_));
      start_ = 0;
    }
    const size_t held = buffer_.size();
    buffer_.resize(held + kReadBufferSize);
    const conn::IoResult r = co_await source_->Read(std::span(buffer_).subspan(held));
    buffer_.resize(held + r.n);
    if (r.n == 0 && r.err) co_return r.err;
    co_return Error();
  }

  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  conn::ConnPtr source_;
};

MirrorRelay::MirrorRelay(conn::ConnPtr client_side, conn::ConnPtr server_side,
                         std::vector<uint16_t> explicit_nonce_suites)
    : c2s_{true, client_side, server_side, {}, false, {}},
      s2c_{false, server_side, client_side, {}, false, {}},
      explicit_nonce_suites_(std::move(explicit_nonce_suites)) {}

void MirrorRelay::Start() {
  auto self = shared_from_this();
  const auto ex = c2s_.source->get_executor();
  boost::asio::co_spawn(
      ex, [self]() -> conn::Task<void> { co_await self->RunReader(self->c2s_); },
      boost::asio::detached);
  boost::asio::co_spawn(
      ex, [self]() -> conn::Task<void> { co_await self->RunReader(self->s2c_); },
      boost::asio::detached);
  boost::asio::co_spawn(
      ex, [self]() -> conn::Task<void> { co_await self->RunCloser(); }, boost::asio::detached);
}

void MirrorRelay::Close() {
  Cancel();
}

void MirrorRelay::Cancel() {
  if (ended_) return;
  ended_ = true;
  changed_.Wake();
}

Error MirrorRelay::EndError() const {
  return ended_ ? common::cancel::kCanceled : Error();
}

conn::Task<void> MirrorRelay::WaitEnded() {
  while (!ended_)
    co_await changed_.Wait();
}

Result<std::pair<HandshakeRandom, HandshakeRandom>> MirrorRelay::HandshakeRandoms() const {
  if (!client_random_ || !server_random_) {
    return Error::New("tlsmirror: handshake random is not ready");
  }
  return std::pair{*client_random_, *server_random_};
}

conn::Task<size_t> MirrorRelay::ExplicitNonceOverhead() {
  while (!server_hello_read_ && !ended_)
    co_await changed_.Wait();
  co_return server_hello_read_&& tls12_explicit_ ? kExplicitNonceSize : 0;
}

conn::Task<Error> MirrorRelay::InsertC2S(Record record, conn::Deadline until) {
  WriteTask task{std::move(record), nullptr};
  co_return co_await Enqueue(c2s_, std::move(task), until);
}

conn::Task<Error> MirrorRelay::InsertS2C(Record record, conn::Deadline until) {
  WriteTask task{std::move(record), nullptr};
  co_return co_await Enqueue(s2c_, std::move(task), until);
}

conn::Task<Error> MirrorRelay::WaitC2SReady(conn::Deadline until) {
  co_return co_await WaitReady(c2s_, until);
}

conn::Task<Error> MirrorRelay::WaitS2CReady(conn::Deadline until) {
  co_return co_await WaitReady(s2c_, until);
}

conn::Task<Error> MirrorRelay::WaitReady(const Direction& d, conn::Deadline until) {
  for (;;) {
    if (d.ready) co_return Error();
    if (ended_) co_return EndError();
    if (until != conn::kNoDeadline && conn::Clock::now() >= until) co_return conn::kTimeout;
    co_await changed_.Wait(until);
  }
}

conn::Task<Error> MirrorRelay::Enqueue(Direction& d, WriteTask task, conn::Deadline until) {
  for (;;) {
    if (ended_) co_return EndError();
    if (d.queue.size() < kInsertQueueSize) break;
    if (until != conn::kNoDeadline && conn::Clock::now() >= until) co_return conn::kTimeout;
    co_await changed_.Wait(until);
  }
  if (task.record && task.record->inserted) ++d.unsent_inserted;
  d.queue.push_back(std::move(task));
  changed_.Wake();
  co_return Error();
}

conn::Task<void> MirrorRelay::WaitInsertedWritten(bool client_to_server, conn::Deadline until) {
  const Direction& d = client_to_server ? c2s_ : s2c_;
  while (!ended_ && d.unsent_inserted > 0 && conn::Clock::now() < until)
    co_await changed_.Wait(until);
}

conn::Task<Error> MirrorRelay::WriteAll(conn::Conn& sink, std::span<const uint8_t> bytes) {
  if (bytes.empty()) co_return Error();
  const conn::IoResult w = co_await sink.Write(bytes);
  co_return w.err;
}

conn::Task<void> MirrorRelay::DirectFallback(Direction& d, std::vector<uint8_t> unforwarded) {
  Error err = co_await WriteAll(*d.sink, unforwarded);
  if (!err) {
    RecordSource rest({}, d.source);
    (void)co_await rest.CopyTo(*d.sink);
  }
  Cancel();
}

// Takes the hello's fields; false when the first record is not the hello this side must send.
conn::Task<bool> MirrorRelay::AcceptFirstRecord(Direction& d, Record& record) {
  if (d.client_to_server) {
    client_random_ = ParseClientRandom(record);
    co_return client_random_.has_value();
  }
  const auto hello = ParseServerHello(record);
  if (!hello) co_return false;
  server_random_ = hello->random;
  tls12_explicit_ = std::find(explicit_nonce_suites_.begin(), explicit_nonce_suites_.end(),
                              hello->cipher_suite) != explicit_nonce_suites_.end();
  server_hello_read_ = true;
  changed_.Wake();
  // The hook sees the ServerHello, but cannot keep it from the client.
  if (!hooks_.on_s2c) co_return true;
  auto call = hooks_.on_s2c(record);
  const Result<bool> hooked = co_await std::move(call);
  co_return hooked.ok();
}

conn::Task<void> MirrorRelay::RunReader(Direction& d) {
  auto self = shared_from_this();
  // First record: bytes of an incomplete record go on at once so the peer sees the handshake
  // without delay.
  (void)d.source->SetReadDeadline(conn::Clock::now() + first_record_timeout_);
  FirstRecordCapture capture;
  std::vector<uint8_t> buffer(kReadBufferSize);
  FirstRecordCapture::Step step;
  for (;;) {
    if (ended_) co_return;
    const conn::IoResult r = co_await d.source->Read(buffer);
    if (r.n == 0 && r.err) {
      Cancel();
      co_return;
    }
    step = capture.Feed(std::span(buffer).first(r.n));
    Error err = co_await WriteAll(*d.sink, step.forward);
    if (err) {
      Cancel();
      co_return;
    }
    if (step.error) {
      (void)d.source->SetReadDeadline(conn::kNoDeadline);
      std::vector<uint8_t> rest(step.unforwarded.begin(), step.unforwarded.end());
      co_await DirectFallback(d, std::move(rest));
      co_return;
    }
    if (step.complete) break;
  }
  (void)d.source->SetReadDeadline(conn::kNoDeadline);
  const bool accepted = co_await AcceptFirstRecord(d, step.record);
  if (!accepted) {
    std::vector<uint8_t> rest(step.unforwarded.begin(), step.unforwarded.end());
    rest.insert(rest.end(), step.after.begin(), step.after.end());
    co_await DirectFallback(d, std::move(rest));
    co_return;
  }
  Error err = co_await WriteAll(*d.sink, step.unforwarded);
  if (err) {
    Cancel();
    co_return;
  }
  boost::asio::co_spawn(
      d.sink->get_executor(), [self, &d]() -> conn::Task<void> { co_await self->RunWriter(d); },
      boost::asio::detached);

  auto source = std::make_shared<RecordSource>(step.after, d.source);
  const Hook& on_read = d.client_to_server ? hooks_.on_c2s : hooks_.on_s2c;
  bool after_change_cipher_spec = false;
  while (!ended_) {
    auto next = co_await source->Next();
    if (!next.ok()) {
      WriteTask fallback{std::nullopt, source};
      (void)co_await Enqueue(d, std::move(fallback), conn::kNoDeadline);
      co_return;
    }
    Record& record = *next;
    bool broken =
        (record.type == kHandshakeType && after_change_cipher_spec &&
         !CarriesExplicitNonce(record.fragment)) ||
        (d.client_to_server && record.type == kChangeCipherSpecType && !server_hello_read_);
    bool consumed = false;
    if (!broken && on_read) {
      auto call = on_read(record);
      const Result<bool> hooked = co_await std::move(call);
      broken = !hooked.ok();
      consumed = hooked.ok() && *hooked;
    }
    if (broken) {
      WriteTask fallback{std::move(record), source};
      (void)co_await Enqueue(d, std::move(fallback), conn::kNoDeadline);
      co_return;
    }
    if (consumed) continue;
    const uint8_t type = record.type;
    WriteTask relayed{std::move(record), nullptr};
    err = co_await Enqueue(d, std::move(relayed), conn::kNoDeadline);
    if (err) {
      Cancel();
      co_return;
    }
    if (type == kChangeCipherSpecType && tls12_explicit_) {
      after_change_cipher_spec = true;
      continue;
    }
    if (type == kApplicationDataType || (type == kHandshakeType && after_change_cipher_spec)) {
      if (!d.ready) {
        d.ready = true;
        changed_.Wake();
      }
    }
    after_change_cipher_spec = false;
  }
}

void MirrorRelay::FillExplicitNonce(Direction& d, Record& record) {
  if (!record.inserted || record.fragment.size() < kExplicitNonceSize) return;
  if (record.type != kApplicationDataType && record.type != kAlertType) return;
  if (!server_hello_read_ || !tls12_explicit_) return;
  const auto& nonce = d.explicit_nonce.Next();
  std::copy(nonce.begin(), nonce.end(), record.fragment.begin());
}

conn::Task<MirrorRelay::Batched> MirrorRelay::AddToBatch(Direction& d, Record& record,
                                                         std::vector<uint8_t>& out) {
  FillExplicitNonce(d, record);
  const Hook& on_tx = d.client_to_server ? hooks_.on_c2s_tx : hooks_.on_s2c_tx;
  if (on_tx) {
    auto call = on_tx(record);
    const Result<bool> hooked = co_await std::move(call);
    if (!hooked.ok()) co_return Batched::kEnd;
    if (*hooked) co_return Batched::kConsumed;
  }
  if (AppendRecord(record, out)) co_return Batched::kEnd;
  // An alert from either side closes the whole mirrored session.
  co_return record.type == kAlertType ? Batched::kLast : Batched::kAdded;
}

conn::Task<void> MirrorRelay::RunWriter(Direction& d) {
  auto self = shared_from_this();
  std::vector<uint8_t> out;
  out.reserve(kWriteBatchBytes + kRecordHeaderSize + kMaxCiphertextFragment);
  while (!ended_) {
    if (d.queue.empty()) {
      co_await changed_.Wait();
      continue;
    }
    WriteTask task = std::move(d.queue.front());
    d.queue.pop_front();
    changed_.Wake();
    out.clear();
    size_t inserted = 0;
    Batched added = Batched::kAdded;
    if (task.record) {
      inserted += task.record->inserted;
      added = co_await AddToBatch(d, *task.record, out);
    }
    // The records queued behind it go out in the same write, each one whole: none waits for a
    // later one, and a write per record costs a syscall each. They keep their places in
    // the queue until the write is through, so the queue's bound still holds them.
    size_t taken = 0;
    while (!task.fallback && (added == Batched::kAdded || added == Batched::kConsumed) &&
           taken < d.queue.size() && out.size() < kWriteBatchBytes) {
      WriteTask& next = d.queue[taken];
      if (next.fallback || !next.record) break;
      ++taken;
      inserted += next.record->inserted;
      added = co_await AddToBatch(d, *next.record, out);
    }
    // On kEnd, `out` holds the records before the one that ended the relay.
    const Error err = co_await WriteAll(*d.sink, out);
    d.queue.erase(d.queue.begin(), d.queue.begin() + static_cast<ptrdiff_t>(taken));
    d.unsent_inserted -= inserted;
    changed_.Wake();
    if (err || added == Batched::kEnd || added == Batched::kLast) {
      Cancel();
      co_return;
    }
    if (task.fallback) {
      (void)co_await task.fallback->CopyTo(*d.sink);
      Cancel();
      co_return;
    }
  }
}

conn::Task<void> MirrorRelay::RunCloser() {
  auto self = shared_from_this();
  co_await WaitEnded();
  if (hooks_.on_close) hooks_.on_close();
  (void)c2s_.source->Close();
  (void)s2c_.source->Close();
}

}  // namespace tarsel::transport::tlsmirror
