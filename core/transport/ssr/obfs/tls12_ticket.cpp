#include "transport/ssr/obfs/tls12_ticket.h"

#include <openssl/crypto.h>

#include <cstring>

#include "common/net/conn/waiters.h"
#include "common/ntp/clock.h"
#include "transport/simple-obfs/obfs_conn.h"
#include "transport/ssr/obfs/serial_write_conn.h"
#include "transport/ssr/tools/digest.h"
#include "transport/ssr/tools/random.h"

namespace tarsel::transport::ssr::obfs {

const Error kTicketTooShort = Error::New("tls1.2_ticket_auth too short data");
const Error kTicketHmacFailed = Error::New("tls1.2_ticket_auth hmac verifying failed");
const Error kTicketBadMagic = Error::New("tls1.2_ticket_auth incorrect magic number");
const Error kTicketWriteTooLarge =
    Error::New("tls1.2_ticket_auth write over 65535 bytes before the handshake");

namespace {

constexpr size_t kMaxRecord = 65535;

void Put16(std::vector<uint8_t>& b, size_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void PutBytes(std::vector<uint8_t>& b, std::initializer_list<uint8_t> bytes) {
  b.insert(b.end(), bytes);
}

void AppendRecord(std::vector<uint8_t>& out, std::span<const uint8_t> data) {
  PutBytes(out, {0x17, 0x03, 0x03});
  Put16(out, data.size());
  out.insert(out.end(), data.begin(), data.end());
}

class TicketConn final : public SerialWriteConn {
 public:
  TicketConn(conn::ConnPtr inner, std::shared_ptr<const TLS12Ticket> obfs)
      : SerialWriteConn(std::move(inner)), obfs_(std::move(obfs)) {}

  // Returns only with data or an error: records still incomplete and the handshake answer are
  // read past.
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    std::vector<uint8_t> scratch(32768);
    while (decoded_.empty()) {
      if (refused_) co_return conn::IoResult{0, refused_};
      conn::IoResult r = co_await inner_->Read(scratch);
      if (r.err) co_return conn::IoResult{0, r.err};
      const std::span<const uint8_t> got = std::span(scratch).first(r.n);
      if (status_ != kDone) {
        if (Error err = obfs_->CheckServerHello(got)) co_return conn::IoResult{0, err};
        conn::IoResult flight = co_await Write({});
        (void)flight;
        continue;
      }
      under_.insert(under_.end(), got.begin(), got.end());
      // Records before a bad one are still handed out; the refusal comes with the next read.
      refused_ = TakeRecords();
    }
    const size_t n = std::min(p.size(), decoded_.size());
    std::memcpy(p.data(), decoded_.data(), n);
    decoded_.erase(decoded_.begin(), decoded_.begin() + static_cast<std::ptrdiff_t>(n));
    co_return conn::IoResult{n, {}};
  }

 private:
  static constexpr int kDone = 8;

  Error TakeRecords() {
    size_t at = 0;
    while (under_.size() - at >= 6) {
      if (under_[at] != 0x17 || under_[at + 1] != 0x03 || under_[at + 2] != 0x03) {
        under_.clear();
        return kTicketBadMagic;
      }
      const size_t n = (size_t{under_[at + 3]} << 8) | under_[at + 4];
      if (under_.size() - at < n + 5) break;
      decoded_.insert(decoded_.end(), under_.begin() + static_cast<std::ptrdiff_t>(at + 5),
                      under_.begin() + static_cast<std::ptrdiff_t>(at + 5 + n));
      at += n + 5;
    }
    under_.erase(under_.begin(), under_.begin() + static_cast<std::ptrdiff_t>(at));
    return {};
  }

  conn::Task<conn::IoResult> WriteLocked(std::span<const uint8_t> p) override {
    if (status_ == kDone) {
      std::vector<uint8_t> out;
      out.reserve(p.size() + p.size() / 100 * 5 + 10);
      size_t at = 0;
      while (p.size() - at > 2048) {
        const size_t n =
            std::min(p.size() - at, size_t{100} + static_cast<size_t>(tools::Intn(4096)));
        AppendRecord(out, p.subspan(at, n));
        at += n;
      }
      if (at < p.size()) AppendRecord(out, p.subspan(at));
      conn::IoResult w = co_await inner_->Write(out);
      if (w.err) co_return conn::IoResult{0, w.err};
      co_return conn::IoResult{p.size(), {}};
    }
    if (!p.empty()) {
      // A record's length has 16 bits; more than that before the handshake is refused rather
      // than sent with a length that does not match.
      if (p.size() > kMaxRecord) co_return conn::IoResult{0, kTicketWriteTooLarge};
      AppendRecord(send_buf_, p);
    }
    if (status_ == 0) {
      status_ = 1;
      const std::vector<uint8_t> hello =
          obfs_->ClientHello(obfs_->PickHost(), static_cast<size_t>(tools::Intn(17) + 8) * 16);
      conn::IoResult w = co_await inner_->Write(hello);
      if (w.err) co_return conn::IoResult{0, w.err};
      co_return conn::IoResult{p.size(), {}};
    }
    if (!p.empty()) co_return conn::IoResult{p.size(), {}};
    std::vector<uint8_t> flight = obfs_->FinishingFlight();
    flight.insert(flight.end(), send_buf_.begin(), send_buf_.end());
    send_buf_.clear();
    status_ = kDone;
    conn::IoResult w = co_await inner_->Write(flight);
    co_return conn::IoResult{0, w.err};
  }

  std::shared_ptr<const TLS12Ticket> obfs_;
  int status_ = 0;
  std::vector<uint8_t> send_buf_;
  std::vector<uint8_t> under_;
  std::vector<uint8_t> decoded_;
  Error refused_;
};

}  // namespace

TLS12Ticket::TLS12Ticket(Base base) : base_(std::move(base)) {
  tools::RandomBytes(client_id_);
}

std::array<uint8_t, 10> TLS12Ticket::Hmac10(std::span<const uint8_t> data) const {
  std::vector<uint8_t> key = base_.Key;
  key.insert(key.end(), client_id_.begin(), client_id_.end());
  const auto full = tools::HmacSHA1(key, data);
  std::array<uint8_t, 10> out{};
  std::memcpy(out.data(), full.data(), out.size());
  return out;
}

std::string TLS12Ticket::PickHost() const {
  const std::string& text = base_.Param.empty() ? base_.Host : base_.Param;
  if (!text.empty() && text.back() >= '0' && text.back() <= '9') return "";
  std::vector<std::string> hosts;
  size_t start = 0;
  for (size_t at = text.find(','); at != std::string::npos; at = text.find(',', start)) {
    hosts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  hosts.push_back(text.substr(start));
  return hosts[static_cast<size_t>(tools::Intn(static_cast<int>(hosts.size())))];
}

std::vector<uint8_t> TLS12Ticket::ClientHello(const std::string& host, size_t ticket_size) const {
  const size_t l = host.size();
  const size_t b = 182 + l + ticket_size;
  std::vector<uint8_t> h;
  h.reserve(b + 9);
  PutBytes(h, {0x16, 0x03, 0x01});
  Put16(h, b + 4);
  PutBytes(h, {0x01, 0x00});
  Put16(h, b);
  PutBytes(h, {0x03, 0x03});
  const uint32_t now = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(common::ntp::Now().time_since_epoch())
          .count());
  for (int i = 3; i >= 0; --i)
    h.push_back(static_cast<uint8_t>(now >> (8 * i)));
  h.resize(h.size() + 18);
  tools::RandomBytes(std::span(h).last(18));
  const auto digest = Hmac10(std::span(h).subspan(11, 22));
  h.insert(h.end(), digest.begin(), digest.end());
  h.push_back(0x20);
  h.insert(h.end(), client_id_.begin(), client_id_.end());
  PutBytes(h, {0x00, 0x1c, 0xc0, 0x2b, 0xc0, 0x2f, 0xcc, 0xa9, 0xcc, 0xa8, 0xcc,
               0x14, 0xcc, 0x13, 0xc0, 0x0a, 0xc0, 0x14, 0xc0, 0x09, 0xc0, 0x13,
               0x00, 0x9c, 0x00, 0x35, 0x00, 0x2f, 0x00, 0x0a, 0x01, 0x00});
  Put16(h, 81 + l + ticket_size);
  PutBytes(h, {0xff, 0x01, 0x00, 0x01, 0x00});
  PutBytes(h, {0x00, 0x00});
  Put16(h, l + 5);
  Put16(h, l + 3);
  h.push_back(0x00);
  Put16(h, l);
  h.insert(h.end(), host.begin(), host.end());
  PutBytes(h, {0x00, 0x17, 0x00, 0x00, 0x00, 0x23});
  Put16(h, ticket_size);
  h.resize(h.size() + ticket_size);
  tools::RandomBytes(std::span(h).last(ticket_size));
  PutBytes(h, {0x00, 0x0d, 0x00, 0x16, 0x00, 0x14, 0x06, 0x01, 0x06, 0x03, 0x05, 0x01, 0x05,
               0x03, 0x04, 0x01, 0x04, 0x03, 0x03, 0x01, 0x03, 0x03, 0x02, 0x01, 0x02, 0x03});
  PutBytes(h, {0x00, 0x05, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00});
  PutBytes(h, {0x00, 0x12, 0x00, 0x00, 0x75, 0x50, 0x00, 0x00});
  PutBytes(h, {0x00, 0x0b, 0x00, 0x02, 0x01, 0x00});
  PutBytes(h, {0x00, 0x0a, 0x00, 0x06, 0x00, 0x04, 0x00, 0x17, 0x00, 0x18});
  return h;
}

std::vector<uint8_t> TLS12Ticket::FinishingFlight() const {
  std::vector<uint8_t> f = {0x14, 0x03, 0x03, 0x00, 0x01, 0x01, 0x16, 0x03, 0x03, 0x00, 0x20};
  f.resize(33);
  tools::RandomBytes(std::span(f).subspan(11, 22));
  const auto digest = Hmac10(std::span(f).first(33));
  f.insert(f.end(), digest.begin(), digest.end());
  return f;
}

Error TLS12Ticket::CheckServerHello(std::span<const uint8_t> reply) const {
  if (reply.size() < 76) return kTicketTooShort;
  const auto random_digest = Hmac10(reply.subspan(11, 22));
  const auto tail_digest = Hmac10(reply.first(reply.size() - 10));
  const int a = CRYPTO_memcmp(random_digest.data(), reply.data() + 33, 10);
  const int b = CRYPTO_memcmp(tail_digest.data(), reply.data() + reply.size() - 10, 10);
  if ((a | b) != 0) return kTicketHmacFailed;
  return {};
}

conn::ConnPtr TLS12Ticket::StreamConn(conn::ConnPtr c) const {
  return std::make_shared<TicketConn>(
      std::move(c), std::static_pointer_cast<const TLS12Ticket>(shared_from_this()));
}

}  // namespace tarsel::transport::ssr::obfs
