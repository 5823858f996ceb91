#include "transport/vless/vision/conn.h"

#include <algorithm>
#include <array>
#include <boost/core/demangle.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstring>
#include <typeinfo>

#include "common/utils/uuid.h"
#include "log/log.h"
#include "transport/layer/take_bytes.h"

namespace tarsel::transport::vless::vision {

namespace {

constexpr uint16_t kTls13 = 0x0304;
// The least a framed read asks of the stream below, so that small reads do not cut a frame's
// content into many reads.
constexpr size_t kMinContentRead = 8192;

std::string TypeName(conn::Conn& c) {
  return boost::core::demangle(typeid(c).name());
}

bool StartsWithApplicationData(std::span<const uint8_t> segment) {
  return segment.size() > 6 &&
         std::equal(kApplicationDataPrefix.begin(), kApplicationDataPrefix.end(), segment.begin());
}

}  // namespace

Result<conn::ConnPtr> NewConn(conn::ConnPtr vless, conn::ConnPtr outer, const UserID& id) {
  // Down from the outer connection, through layers that step aside for reading, to the TLS.
  component::tls::RawHandover* handover = nullptr;
  conn::Conn* layer = outer.get();
  while (layer != nullptr) {
    handover = dynamic_cast<component::tls::RawHandover*>(layer);
    if (handover != nullptr || !layer->ReaderReplaceable()) break;
    layer = layer->Upstream();
  }
  if (handover == nullptr || layer->Upstream() == nullptr) {
    log::Warnln("vision: not a valid supported TLS connection: %s", TypeName(*outer));
    return Error::New(
        R"(failed to use vision, maybe "tls" is not enable and "encryption" is empty)");
  }
  if (!handover->HandshakeComplete()) {
    log::Warnln("vision: TLS connection not handshake complete: %s", TypeName(*layer));
  } else if (handover->NegotiatedVersion() != kTls13) {
    return Error::New("XTLS Vision based on TLS 1.3 outer connection");
  }
  handover->ReadOneRecordAtATime();
  return conn::ConnPtr(
      std::make_shared<Conn>(std::move(vless), std::move(outer), layer->Upstream(), handover, id));
}

Conn::Conn(conn::ConnPtr vless, conn::ConnPtr outer, conn::Conn* raw,
           component::tls::RawHandover* handover, const UserID& id)
    : conn_(std::move(vless)),
      outer_(std::move(outer)),
      raw_(raw),
      handover_(handover),
      id_(id),
      write_once_id_(id) {}

conn::Conn* Conn::Upstream() {
  return write_direct_ || read_direct_ ? raw_ : conn_.get();
}

Error Conn::Close() {
  return write_direct_ || read_direct_ ? raw_->Close() : conn_->Close();
}

Error Conn::CloseWrite() {
  return write_direct_ ? raw_->CloseWrite() : conn_->CloseWrite();
}

void Conn::Filter(std::span<const uint8_t> chunk) {
  std::lock_guard lock(filter_mutex_);
  filter_.Filter(chunk);
}

size_t Conn::TakeRemaining(std::span<uint8_t> p) {
  return layer::TakeBytes(remaining_, remaining_at_, p);
}

conn::Task<Error> Conn::ReadFull(std::span<uint8_t> p) {
  // A stream that ends between frames ends cleanly; one that ends inside a frame is cut short.
  size_t got = 0;
  while (got < p.size()) {
    conn::IoResult r = co_await conn_->Read(p.subspan(got));
    got += r.n;
    if (r.err && got < p.size()) {
      if (got > 0 && Is(r.err, conn::kEOF)) co_return Error::New("unexpected EOF");
      co_return r.err;
    }
  }
  co_return Error{};
}

conn::Task<conn::IoResult> Conn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  if (!remaining_.empty()) co_return conn::IoResult{TakeRemaining(p), {}};
  if (read_direct_) co_return co_await raw_->Read(p);
  if (!read_process_) co_return co_await conn_->Read(p);
  co_return co_await ReadFramed(p);
}

conn::Task<conn::IoResult> Conn::ReadFramed(std::span<uint8_t> p) {
  for (;;) {
    if (remaining_content_ > 0) {
      const size_t size = std::min(remaining_content_, std::max(p.size(), kMinContentRead));
      if (p.size() >= size) {
        conn::IoResult r = co_await conn_->Read(p.first(size));
        remaining_content_ -= r.n;
        Filter(p.first(r.n));
        co_return r;
      }
      remaining_.resize(size);
      remaining_at_ = 0;
      conn::IoResult r = co_await conn_->Read(remaining_);
      remaining_.resize(r.n);
      remaining_content_ -= r.n;
      Filter(remaining_);
      co_return conn::IoResult{TakeRemaining(p), r.err};
    }
    if (remaining_padding_ > 0) {
      std::vector<uint8_t> padding(remaining_padding_);
      if (Error err = co_await ReadFull(padding)) co_return conn::IoResult{0, err};
      remaining_padding_ = 0;
    }
    switch (read_last_command_) {
      case kCommandContinue: {
        std::array<uint8_t, kFirstHeaderSize> header{};
        const size_t size = read_filter_id_ ? kFirstHeaderSize : kHeaderSize;
        if (Error err = co_await ReadFull(std::span(header).first(size)))
          co_return conn::IoResult{0, err};
        if (read_filter_id_) {
          read_filter_id_ = false;
          if (!std::equal(id_.begin(), id_.end(), header.begin())) {
            common::utils::UUID uuid;
            std::copy_n(header.begin(), uuid.size(), uuid.begin());
            const std::string text =
                "XTLS Vision server responded unknown UUID: " + boost::uuids::to_string(uuid);
            log::Errorln("%s", text);
            co_return conn::IoResult{0, Error::New(text)};
          }
        }
        const FrameHeader h =
            ParseHeader(std::span(header).subspan(size - kHeaderSize).first<kHeaderSize>());
        read_last_command_ = h.command;
        remaining_content_ = h.content;
        remaining_padding_ = h.padding;
        log::Debugln("XTLS Vision read padding: command=%d, payloadLen=%d, paddingLen=%d",
                     int(h.command), int(h.content), int(h.padding));
        continue;
      }
      case kCommandEnd:
        read_process_ = false;
        co_return co_await conn_->Read(p);
      case kCommandDirect: {
        // The peer writes on the raw stream from here on; what the outer TLS already holds
        // comes first.
        remaining_ = handover_->TakeDecrypted();
        const std::vector<uint8_t> raw = handover_->TakeUndecrypted();
        remaining_.insert(remaining_.end(), raw.begin(), raw.end());
        remaining_at_ = 0;
        read_process_ = false;
        read_direct_ = true;
        log::Debugln("XTLS Vision direct read start");
        if (!remaining_.empty()) co_return conn::IoResult{TakeRemaining(p), {}};
        co_return co_await raw_->Read(p);
      }
      default: {
        Error err = Errorf("XTLS Vision read unknown command: %d", int(read_last_command_));
        log::Debugln("%s", err.text());
        co_return conn::IoResult{0, err};
      }
    }
  }
}

conn::Task<conn::IoResult> Conn::Write(std::span<const uint8_t> p) {
  if (write_direct_) co_return co_await raw_->Write(p);
  if (!write_filter_) co_return co_await conn_->Write(p);
  co_return co_await WriteFramed(p);
}

conn::Task<conn::IoResult> Conn::WriteFramed(std::span<const uint8_t> p) {
  if (p.empty()) {
    const std::vector<uint8_t> frame = ApplyPadding(p, kCommandContinue, write_once_id_, true);
    conn::IoResult w = co_await conn_->Write(frame);
    co_return conn::IoResult{0, w.err};
  }
  bool is_tls = false;
  bool tls12_or_above = false;
  bool enable_xtls = false;
  int packets_to_filter = 0;
  {
    std::lock_guard lock(filter_mutex_);
    filter_.Filter(p);
    is_tls = filter_.is_tls();
    tls12_or_above = filter_.is_tls12_or_above();
    enable_xtls = filter_.enable_xtls();
    packets_to_filter = filter_.packets_to_filter();
  }
  size_t done = 0;
  for (std::span<const uint8_t> segment : ReshapeChunk(p)) {
    if (!write_filter_) {
      conn::IoResult w = co_await (write_direct_ ? raw_ : conn_.get())->Write(segment);
      done += w.n;
      if (w.err) co_return conn::IoResult{done, w.err};
      continue;
    }
    uint8_t command = kCommandContinue;
    if (is_tls && StartsWithApplicationData(segment)) {
      command = enable_xtls ? kCommandDirect : kCommandEnd;
      write_filter_ = false;
    } else if (!tls12_or_above && packets_to_filter <= 1) {
      command = kCommandEnd;
      write_filter_ = false;
    }
    const std::vector<uint8_t> frame = ApplyPadding(segment, command, write_once_id_, is_tls);
    conn::IoResult w = co_await conn_->Write(frame);
    if (w.err) co_return conn::IoResult{done, w.err};
    done += segment.size();
    if (command == kCommandDirect) {
      write_direct_ = true;
      log::Debugln("XTLS Vision direct write start");
    }
  }
  co_return conn::IoResult{done, {}};
}

}  // namespace tarsel::transport::vless::vision
