/*
 * Turns the caller's bytes into sealed records and back. Write cuts its input into records, seals
 * each one and sends it whole. Read first lets ReadPeerStart key the peer's cipher and check
 * pending padding, then opens one record and hands out through TakeInput what did not fit the
 * caller's buffer. Each direction replaces its cipher at the record where its counter wraps, with
 * that sealed record as the context of the new key. The write cipher and the united key must be
 * set beforehand.
 */
#include "transport/vless/encryption/common_conn.h"

#include <algorithm>
#include <array>

#include "common/crypto/errors.h"
#include "common/pool/allocator.h"
#include "transport/vless/encryption/errors.h"
#include "transport/vless/encryption/read_full.h"
#include "transport/vless/encryption/record_header.h"

namespace tarsel::transport::vless::encryption {
namespace conn = common::net::conn;

namespace {

constexpr size_t kRecordBufferSize = kHeaderSize + kMaxRecordPlaintext + kTagSize;

// Returns a pooled block when the call ends, whichever way it ends.
struct PooledBlock {
  common::pool::Slice slice = common::pool::Get(kRecordBufferSize);
  ~PooledBlock() { (void)common::pool::Put(slice); }
};

}  // namespace

CommonConn::CommonConn(conn::ConnPtr inner, bool use_aes)
    : LayerConn(std::move(inner)), use_aes_(use_aes) {}

// The raw pointer is taken before the move, which leaves x empty. inner_ owns the object, so xor_
// stays valid only while inner_ is not replaced.
void CommonConn::UseXorConn(std::shared_ptr<XorConn> x) {
  xor_ = x.get();
  inner_ = std::move(x);
}

conn::Task<conn::IoResult> CommonConn::Write(std::span<const uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  PooledBlock block;
  uint8_t* record = block.slice.data;
  for (size_t off = 0; off < p.size();) {
    const size_t n = std::min(kMaxRecordPlaintext, p.size() - off);
    const size_t record_size = kHeaderSize + n + kTagSize;
    PutHeader(record, n + kTagSize);
    // Checked before sealing, because Seal raises the counter first: from twelve 0xFF bytes it
    // goes to zero, and the record sealed then keys the next cipher.
    const bool wraps = aead_->nonce() == kMaxNonce;
    aead_->Seal(record + kHeaderSize, p.subspan(off, n), {record, kHeaderSize});
    if (wraps) aead_.emplace(std::span<const uint8_t>(record, record_size), united_key_, use_aes_);
    conn::IoResult r;
    if (!pre_write_.empty()) {
      // Emptied before the await, so the hello goes out once, in one write with the first record.
      std::vector<uint8_t> first = std::move(pre_write_);
      pre_write_.clear();
      first.insert(first.end(), record, record + record_size);
      r = co_await inner_->Write(first);
    } else {
      r = co_await inner_->Write({record, record_size});
    }
    // The count is 0 even when earlier records of this call were sent.
    if (r.err) co_return conn::IoResult{0, r.err};
    off += n;
  }
  co_return conn::IoResult{p.size(), {}};
}

conn::Task<Error> CommonConn::ReadPeerStart() {
  if (!peer_aead_) {
    std::array<uint8_t, 16> start{};
    conn::IoResult r = co_await ReadFull(*inner_, start);
    if (r.err) co_return r.err;
    peer_aead_.emplace(start, united_key_, use_aes_);
    if (xor_ != nullptr) xor_->set_peer_ctr(Keystream(united_key_, start));
  }
  if (peer_padding_) {
    std::vector<uint8_t> padding(*peer_padding_);
    peer_padding_.reset();
    conn::IoResult r = co_await ReadFull(*inner_, padding);
    if (r.err) co_return r.err;
    if (padding.size() < kTagSize) co_return common::crypto::kAuthFailed;
    // Opened in place and thrown away. It still uses up one counter value, so it has to come
    // before the first record.
    if (Error err = peer_aead_->Open(padding.data(), padding)) co_return err;
  }
  co_return Error{};
}

size_t CommonConn::TakeInput(std::span<uint8_t> p) {
  const size_t n = std::min(p.size(), input_.size() - input_off_);
  std::copy_n(input_.begin() + static_cast<ptrdiff_t>(input_off_), n, p.begin());
  input_off_ += n;
  if (input_off_ == input_.size()) {
    input_.clear();
    input_off_ = 0;
  }
  return n;
}

conn::Task<conn::IoResult> CommonConn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  if (!peer_aead_ || peer_padding_) {
    if (Error err = co_await ReadPeerStart()) co_return conn::IoResult{0, err};
  }
  if (input_off_ < input_.size()) co_return conn::IoResult{TakeInput(p), {}};

  std::array<uint8_t, kHeaderSize> header{};
  conn::IoResult hr = co_await ReadFull(*inner_, header);
  if (hr.err) co_return conn::IoResult{0, hr.err};
  auto length = DecodeHeader(header);
  if (!length) {
    if (ticket_owner_ && Is(length.error(), kInvalidHeader)) {
      // A server that lost our ticket answers with random bytes instead of a record.
      ticket_owner_->DropTicket(united_key_);
      co_return conn::IoResult{0, kNewHandshakeNeeded};
    }
    co_return conn::IoResult{0, length.error()};
  }
  // The first valid header ends the wait for a ticket refusal; a bad header after it is a plain
  // error and leaves the ticket alone.
  ticket_owner_.reset();

  const size_t sealed = *length;
  raw_input_.resize(kHeaderSize + sealed);
  std::copy(header.begin(), header.end(), raw_input_.begin());
  std::span<uint8_t> body(raw_input_.data() + kHeaderSize, sealed);
  conn::IoResult br = co_await ReadFull(*inner_, body);
  if (br.err) {
    // The header promised a body, so an end of stream here is a cut and not a normal close.
    co_return conn::IoResult{0, Is(br.err, conn::kEOF) ? kUnexpectedEOF : br.err};
  }
  const size_t plain = sealed - kTagSize;
  const bool direct = p.size() >= plain;
  std::optional<CounterAead> next;
  // Built before Open, which may decrypt over raw_input_: the new key needs the record still
  // sealed, as the writer had it.
  if (peer_aead_->nonce() == kMaxNonce) next.emplace(raw_input_, united_key_, use_aes_);
  Error err = peer_aead_->Open(direct ? p.data() : body.data(), body, header);
  if (next) peer_aead_.emplace(std::move(*next));
  if (err) co_return conn::IoResult{0, err};
  if (direct) co_return conn::IoResult{plain, {}};
  input_.assign(body.begin(), body.begin() + static_cast<ptrdiff_t>(plain));
  input_off_ = 0;
  co_return conn::IoResult{TakeInput(p), {}};
}

}  // namespace tarsel::transport::vless::encryption
