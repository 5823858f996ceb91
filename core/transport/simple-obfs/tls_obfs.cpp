#include "transport/simple-obfs/tls_obfs.h"

#include <openssl/rand.h>

#include <array>
#include <ctime>
#include <functional>

#include "common/ntp/clock.h"
#include "transport/shadowsocks/crypto/errors.h"

namespace tarsel::transport::simple_obfs {

const Error kHostTooLong = Error::New("simple-obfs: host name too long");

namespace {

void Put16(std::vector<uint8_t>& out, size_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}

void Append(std::vector<uint8_t>& out, std::span<const uint8_t> b) {
  out.insert(out.end(), b.begin(), b.end());
}

constexpr uint8_t kCipherSuites[] = {
    0xC0, 0x2C, 0xC0, 0x30, 0x00, 0x9F, 0xCC, 0xA9, 0xCC, 0xA8, 0xCC, 0xAA, 0xC0, 0x2B,
    0xC0, 0x2F, 0x00, 0x9E, 0xC0, 0x24, 0xC0, 0x28, 0x00, 0x6B, 0xC0, 0x23, 0xC0, 0x27,
    0x00, 0x67, 0xC0, 0x0A, 0xC0, 0x14, 0x00, 0x39, 0xC0, 0x09, 0xC0, 0x13, 0x00, 0x33,
    0x00, 0x9D, 0x00, 0x9C, 0x00, 0x3D, 0x00, 0x3C, 0x00, 0x35, 0x00, 0x2F, 0x00, 0xFF};
static_assert(sizeof kCipherSuites == 56);

// EC point formats, supported groups, signature algorithms, encrypt-then-MAC, extended master
// secret: the extensions behind the server name.
constexpr uint8_t kTailExtensions[] = {
    0x00, 0x0B, 0x00, 0x04, 0x03, 0x01, 0x00, 0x02,                                      //
    0x00, 0x0A, 0x00, 0x0A, 0x00, 0x08, 0x00, 0x1D, 0x00, 0x17, 0x00, 0x19, 0x00, 0x18,  //
    0x00, 0x0D, 0x00, 0x20, 0x00, 0x1E, 0x06, 0x01, 0x06, 0x02, 0x06, 0x03, 0x05, 0x01,  //
    0x05, 0x02, 0x05, 0x03, 0x04, 0x01, 0x04, 0x02, 0x04, 0x03, 0x03, 0x01, 0x03, 0x02,  //
    0x03, 0x03, 0x02, 0x01, 0x02, 0x02, 0x02, 0x03,                                      //
    0x00, 0x16, 0x00, 0x00,                                                              //
    0x00, 0x17, 0x00, 0x00};
static_assert(sizeof kTailExtensions == 66);

// Renegotiation info, extended master secret and EC point formats, behind an extensions
// length of zero (as the peers send it).
constexpr uint8_t kServerHelloTail[] = {0x00, 0x00, 0xFF, 0x01, 0x00, 0x01, 0x00, 0x00, 0x17,
                                        0x00, 0x00, 0x00, 0x0B, 0x00, 0x02, 0x01, 0x00};

uint32_t UnixNow() {
  return static_cast<uint32_t>(std::chrono::system_clock::to_time_t(common::ntp::Now()));
}

struct HelloRandom {
  std::array<uint8_t, 28> random{};
  std::array<uint8_t, 32> session_id{};
  HelloRandom() {
    RAND_bytes(random.data(), static_cast<int>(random.size()));
    RAND_bytes(session_id.data(), static_cast<int>(session_id.size()));
  }
};

// The hello record carrying the first segment.
using HelloBuilder = std::function<std::vector<uint8_t>(std::span<const uint8_t> segment)>;

// Sends p in records of at most kMaxPiece bytes, one write each: the hello while
// `hello_pending` (which it then clears), application data after it.
conn::Task<conn::IoResult> WriteRecords(conn::Conn& inner, std::span<const uint8_t> p,
                                        bool& hello_pending, const HelloBuilder& hello) {
  size_t done = 0;
  while (done < p.size()) {
    const auto segment = p.subspan(done, std::min(kMaxPiece, p.size() - done));
    std::vector<uint8_t> record;
    if (hello_pending) {
      record = hello(segment);
      hello_pending = false;
    } else {
      record = BuildApplicationData(segment);
    }
    conn::IoResult w = co_await inner.Write(record);
    if (w.err) co_return conn::IoResult{done, w.err};
    done += segment.size();
  }
  co_return conn::IoResult{done, {}};
}

}  // namespace

std::vector<uint8_t> BuildClientHello(std::span<const uint8_t> segment, const std::string& server,
                                      uint32_t unix_time, std::span<const uint8_t> random,
                                      std::span<const uint8_t> session_id) {
  const size_t p = segment.size(), h = server.size();
  std::vector<uint8_t> out;
  out.reserve(217 + p + h);
  out.insert(out.end(), {0x16, 0x03, 0x01});
  Put16(out, p + h + 212);
  out.push_back(0x01);
  out.push_back(0x00);
  Put16(out, p + h + 208);
  out.insert(out.end(), {0x03, 0x03});
  Put32(out, unix_time);
  Append(out, random);
  out.push_back(0x20);
  Append(out, session_id);
  out.insert(out.end(), {0x00, 0x38});
  Append(out, kCipherSuites);
  out.insert(out.end(), {0x01, 0x00});
  Put16(out, p + h + 79);
  out.insert(out.end(), {0x00, 0x23});
  Put16(out, p);
  Append(out, segment);
  out.insert(out.end(), {0x00, 0x00});
  Put16(out, h + 5);
  Put16(out, h + 3);
  out.push_back(0x00);
  Put16(out, h);
  out.insert(out.end(), server.begin(), server.end());
  Append(out, kTailExtensions);
  return out;
}

std::vector<uint8_t> BuildServerHello(std::span<const uint8_t> segment, uint32_t unix_time,
                                      std::span<const uint8_t> random,
                                      std::span<const uint8_t> session_id) {
  std::vector<uint8_t> out;
  out.reserve(107 + segment.size());
  out.insert(out.end(), {0x16, 0x03, 0x01, 0x00, 0x5B, 0x02, 0x00, 0x00, 0x57, 0x03, 0x03});
  Put32(out, unix_time);
  Append(out, random);
  out.push_back(0x20);
  Append(out, session_id);
  out.insert(out.end(), {0xCC, 0xA8, 0x00});
  Append(out, kServerHelloTail);
  out.insert(out.end(), {0x14, 0x03, 0x03, 0x00, 0x01, 0x01, 0x16, 0x03, 0x03});
  Put16(out, segment.size());
  Append(out, segment);
  return out;
}

std::vector<uint8_t> BuildApplicationData(std::span<const uint8_t> segment) {
  std::vector<uint8_t> out;
  out.reserve(5 + segment.size());
  out.insert(out.end(), {0x17, 0x03, 0x03});
  Put16(out, segment.size());
  Append(out, segment);
  return out;
}

conn::Task<conn::IoResult> TLSRecordReader::Read(conn::Conn& c, std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  auto inside = [](conn::IoResult r) {
    if (Is(r.err, conn::kEOF)) r.err = shadowsocks::crypto::kUnexpectedEOF;
    return r;
  };
  while (remain_ == 0) {
    while (skip_ > 0) {
      std::array<uint8_t, 512> dropped{};
      conn::IoResult r = co_await c.Read(std::span(dropped).first(std::min(skip_, dropped.size())));
      skip_ -= r.n;
      if (r.n > 0) header_started_ = true;
      if (r.err) co_return header_started_ ? inside({0, r.err}) : conn::IoResult{0, r.err};
    }
    while (length_have_ < 2) {
      conn::IoResult r = co_await c.Read(std::span(length_).subspan(length_have_));
      length_have_ += r.n;
      if (r.n > 0) header_started_ = true;
      if (r.err) co_return header_started_ ? inside({0, r.err}) : conn::IoResult{0, r.err};
    }
    const size_t n = size_t{length_[0]} << 8 | length_[1];
    length_have_ = 0;
    if (host_length_) {
      host_length_ = false;
      if (n > kMaxHost) co_return conn::IoResult{0, kHostTooLong};
      skip_ = n + sizeof kTailExtensions + 3;
      continue;
    }
    header_started_ = false;
    if (client_hello_rest_) {
      client_hello_rest_ = false;
      host_length_ = true;
      skip_ = 7;
    } else {
      skip_ = 3;
    }
    remain_ = n;  // an empty record carries nothing: the next header follows
  }
  conn::IoResult r = co_await c.Read(p.first(std::min(p.size(), remain_)));
  remain_ -= r.n;
  co_return inside(r);
}

// --- client ---------------------------------------------------------------------------------

conn::Task<conn::IoResult> TLSObfs::Read(std::span<uint8_t> p) {
  co_return co_await reader_.Read(*inner_, p);
}

conn::Task<conn::IoResult> TLSObfs::Write(std::span<const uint8_t> p) {
  if (first_request_ && server_.size() > kMaxHost) co_return conn::IoResult{0, kHostTooLong};
  const HelloBuilder hello = [this](std::span<const uint8_t> segment) {
    const HelloRandom r;
    return BuildClientHello(segment, server_, UnixNow(), r.random, r.session_id);
  };
  co_return co_await WriteRecords(*inner_, p, first_request_, hello);
}

// --- server ---------------------------------------------------------------------------------

conn::Task<conn::IoResult> TLSObfsServer::Read(std::span<uint8_t> p) {
  co_return co_await reader_.Read(*inner_, p);
}

conn::Task<conn::IoResult> TLSObfsServer::Write(std::span<const uint8_t> p) {
  const HelloBuilder hello = [](std::span<const uint8_t> segment) {
    const HelloRandom r;
    return BuildServerHello(segment, UnixNow(), r.random, r.session_id);
  };
  co_return co_await WriteRecords(*inner_, p, first_response_, hello);
}

conn::ConnPtr NewTLSObfs(conn::ConnPtr c, std::string server) {
  return std::make_shared<TLSObfs>(std::move(c), std::move(server));
}

conn::ConnPtr NewTLSObfsServer(conn::ConnPtr c) {
  return std::make_shared<TLSObfsServer>(std::move(c));
}

}  // namespace tarsel::transport::simple_obfs
