#include "transport/tlsmirror/hidden_conn.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/cancel/context.h"

namespace tarsel::transport::tlsmirror {

std::shared_ptr<HiddenConn> HiddenConn::Attach(std::shared_ptr<MirrorRelay> relay,
                                               const PrimaryKey& primary_key, bool is_server,
                                               const Config& config) {
  auto hidden = std::make_shared<HiddenConn>(relay, primary_key, is_server, config);
  std::weak_ptr<HiddenConn> weak = hidden;
  MirrorRelay::Hook inbound = [weak](Record& r) -> conn::Task<Result<bool>> {
    auto self = weak.lock();
    if (!self) co_return false;
    co_return co_await self->HandleInboundRecord(r);
  };
  MirrorRelay::Hook outbound = [weak](Record& r) -> conn::Task<Result<bool>> {
    auto self = weak.lock();
    if (!self) co_return false;
    co_return co_await self->HandleOutboundRecordTx(r);
  };
  auto& hooks = relay->hooks();
  (is_server ? hooks.on_c2s : hooks.on_s2c) = std::move(inbound);
  (is_server ? hooks.on_s2c_tx : hooks.on_c2s_tx) = std::move(outbound);
  auto previous_close = std::move(hooks.on_close);
  hooks.on_close = [weak, previous_close] {
    if (previous_close) previous_close();
    if (auto self = weak.lock()) self->changed_.Wake();
  };
  return hidden;
}

HiddenConn::HiddenConn(std::shared_ptr<MirrorRelay> relay, const PrimaryKey& primary_key,
                       bool is_server, const Config& config)
    : relay_(std::move(relay)),
      primary_key_(primary_key),
      is_server_(is_server),
      config_(config),
      first_write_delay_(config.defer_instance_derived_write.Duration()) {}

conn::Executor HiddenConn::get_executor() {
  return NetworkSide()->get_executor();
}

const conn::ConnPtr& HiddenConn::NetworkSide() const {
  return is_server_ ? relay_->client_side() : relay_->server_side();
}

conn::Addr HiddenConn::LocalAddr() {
  return NetworkSide()->LocalAddr();
}

conn::Addr HiddenConn::RemoteAddr() {
  return NetworkSide()->RemoteAddr();
}

Error HiddenConn::SetReadDeadline(conn::Deadline t) {
  read_deadline_ = t;
  changed_.Wake();
  relay_->WakeWaiters();
  return {};
}

Error HiddenConn::SetWriteDeadline(conn::Deadline t) {
  write_deadline_ = t;
  changed_.Wake();
  relay_->WakeWaiters();
  return {};
}

Error HiddenConn::Close() {
  closed_ = true;
  changed_.Wake();
  const bool own_c2s = !is_server_;
  if (relay_->Ended() || !relay_->HasUnsentInserted(own_c2s)) {
    relay_->Close();
    return {};
  }
  // What was written before the close still goes out (a short answer and its end), for at
  // most kCloseFlushTimeout, so a peer that stops reading cannot hold the relay.
  boost::asio::co_spawn(
      NetworkSide()->get_executor(),
      [relay = relay_, own_c2s]() -> conn::Task<void> {
        co_await relay->WaitInsertedWritten(own_c2s, conn::Clock::now() + kCloseFlushTimeout);
        relay->Close();
      },
      boost::asio::detached);
  return {};
}

Error HiddenConn::Stopped() const {
  if (closed_ || relay_->Ended()) return common::cancel::kCanceled;
  return {};
}

Error HiddenConn::EnsureCrypto(std::array<uint8_t, 2> version) {
  if (encryptor_ && decryptor_) return {};
  auto randoms = relay_->HandshakeRandoms();
  if (!randoms.ok()) return randoms.error();
  const auto& [client_random, server_random] = *randoms;
  const std::string_view own = is_server_ ? kServerToClient : kClientToServer;
  const std::string_view other = is_server_ ? kClientToServer : kServerToClient;
  auto seal_key = DeriveEncryptionKey(primary_key_, own, client_random, server_random);
  if (!seal_key.ok()) return seal_key.error();
  auto open_key = DeriveEncryptionKey(primary_key_, other, client_random, server_random);
  if (!open_key.ok()) return open_key.error();
  auto encryptor = Encryptor::New(seal_key->key, seal_key->nonce_mask);
  if (!encryptor.ok()) return encryptor.error();
  auto decryptor = Decryptor::New(open_key->key, open_key->nonce_mask);
  if (!decryptor.ok()) return decryptor.error();
  encryptor_.emplace(std::move(*encryptor));
  decryptor_.emplace(std::move(*decryptor));
  protocol_version_ = (version[0] == 0 && version[1] == 0) ? std::array<uint8_t, 2>{3, 3} : version;
  return {};
}

conn::Task<Result<bool>> HiddenConn::HandleInboundRecord(Record& record) {
  if (config_.sequence_watermarking_enabled && watermark_rx_) {
    watermark_rx_->Apply(record.type, record.fragment);
  }
  if (record.type != kApplicationDataType) co_return false;
  if (EnsureCrypto(record.version)) co_return false;
  const size_t explicit_nonce = co_await relay_->ExplicitNonceOverhead();
  std::vector<uint8_t> payload;
  const HiddenOpen opened = OpenHiddenFragment(
      *decryptor_, explicit_nonce, config_.transport_layer_padding, record.fragment, payload);
  if (opened == HiddenOpen::kNotHidden) co_return false;
  if (config_.sequence_watermarking_enabled && !watermark_rx_) {
    const auto randoms = *relay_->HandshakeRandoms();
    auto watermark =
        SequenceWatermark::New(primary_key_, is_server_ ? kClientToServer : kServerToClient,
                               randoms.first, randoms.second);
    if (watermark.ok()) watermark_rx_.emplace(std::move(*watermark));
  }
  if (opened == HiddenOpen::kDropped) co_return true;
  // A reader that falls behind holds the relay here, so the relay stops reading the network.
  while (read_queue_.size() >= kReadQueueSize) {
    if (Error err = Stopped()) co_return err;
    co_await changed_.Wait();
  }
  read_queue_.push_back(std::move(payload));
  changed_.Wake();
  co_return true;
}

conn::Task<Result<bool>> HiddenConn::HandleOutboundRecordTx(Record& record) {
  if (!config_.sequence_watermarking_enabled) co_return false;
  // The first hidden record goes out without watermark and starts the stream.
  if (watermark_tx_) {
    watermark_tx_->Apply(record.type, record.fragment);
  } else if (record.inserted) {
    auto randoms = relay_->HandshakeRandoms();
    if (randoms.ok()) {
      auto watermark =
          SequenceWatermark::New(primary_key_, is_server_ ? kServerToClient : kClientToServer,
                                 randoms->first, randoms->second);
      if (watermark.ok()) watermark_tx_.emplace(std::move(*watermark));
    }
  }
  co_return false;
}

conn::Task<conn::IoResult> HiddenConn::Read(std::span<uint8_t> p) {
  for (;;) {
    // The queued payloads fill as much of `p` as they can: a reader above that gets one
    // record's worth per call writes on in pieces of that size, a syscall each.
    size_t n = 0;
    bool held = false;
    for (;;) {
      if (read_offset_ < read_buffer_.size()) {
        held = true;
        const size_t take = std::min(p.size() - n, read_buffer_.size() - read_offset_);
        if (take == 0) break;
        std::copy_n(read_buffer_.begin() + static_cast<ptrdiff_t>(read_offset_), take,
                    p.begin() + static_cast<ptrdiff_t>(n));
        read_offset_ += take;
        n += take;
        continue;
      }
      if (read_queue_.empty()) break;
      read_buffer_ = std::move(read_queue_.front());
      read_queue_.pop_front();
      read_offset_ = 0;
      changed_.Wake();
    }
    if (n > 0 || held) co_return conn::IoResult{n, {}};
    if (Error err = Stopped()) co_return conn::IoResult{0, err};
    if (read_deadline_ != conn::kNoDeadline && conn::Clock::now() >= read_deadline_) {
      co_return conn::IoResult{0, conn::kTimeout};
    }
    co_await changed_.Wait(read_deadline_);
  }
}

// Waits until `until` while neither the connection nor the relay ends and `deadline` holds.
conn::Task<Error> HiddenConn::WaitUntil(conn::Deadline until, conn::Deadline deadline) {
  for (;;) {
    if (Error err = Stopped()) co_return err;
    const auto now = conn::Clock::now();
    if (deadline != conn::kNoDeadline && now >= deadline) co_return conn::kTimeout;
    if (now >= until) co_return Error();
    co_await changed_.Wait(deadline == conn::kNoDeadline ? until : std::min(until, deadline));
  }
}

conn::Task<Error> HiddenConn::Insert(Record record, conn::Deadline until) {
  Error err;
  if (is_server_) {
    err = co_await relay_->InsertS2C(std::move(record), until);
  } else {
    err = co_await relay_->InsertC2S(std::move(record), until);
  }
  if (err && closed_) co_return common::cancel::kCanceled;
  co_return err;
}

conn::Task<conn::IoResult> HiddenConn::Write(std::span<const uint8_t> p) {
  const conn::Deadline deadline = write_deadline_;
  Error err;
  if (is_server_) {
    err = co_await relay_->WaitS2CReady(deadline);
  } else {
    err = co_await relay_->WaitC2SReady(deadline);
  }
  if (!err) err = Stopped();
  if (err) co_return conn::IoResult{0, err};
  if (first_write_) {
    first_write_ = false;
    if (first_write_delay_.count() > 0) {
      err = co_await WaitUntil(conn::Clock::now() + first_write_delay_, deadline);
      if (err) co_return conn::IoResult{0, err};
    }
  }
  err = EnsureCrypto(protocol_version_);
  if (err) co_return conn::IoResult{0, err};
  const size_t explicit_nonce = co_await relay_->ExplicitNonceOverhead();
  auto max_payload = MaxHiddenPayload(explicit_nonce, config_.transport_layer_padding);
  if (!max_payload.ok()) co_return conn::IoResult{0, max_payload.error()};
  size_t queued = 0;
  for (auto chunk : CutIntoPayloads(p, *max_payload)) {
    Record record{
        kApplicationDataType, protocol_version_,
        SealHiddenFragment(*encryptor_, explicit_nonce, config_.transport_layer_padding, chunk),
        true};
    err = co_await Insert(std::move(record), deadline);
    if (err) co_return conn::IoResult{queued, err};
    queued += chunk.size();
  }
  co_return conn::IoResult{queued, {}};
}

}  // namespace tarsel::transport::tlsmirror
