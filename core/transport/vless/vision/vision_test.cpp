#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <numeric>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/vless/vision/conn.h"
#include "transport/vless/vision/frame.h"
#include "transport/vless/vision/tls_filter.h"

namespace tarsel::transport::vless::vision {
namespace {

using Bytes = std::vector<uint8_t>;
using shadowsocks::crypto::MemoryConn;

const UserID kId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

Bytes Text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

Bytes Frame(uint8_t command, std::string_view content, uint16_t padding, bool with_id) {
  Bytes out;
  if (with_id) out.insert(out.end(), kId.begin(), kId.end());
  out.push_back(command);
  out.push_back(static_cast<uint8_t>(content.size() >> 8));
  out.push_back(static_cast<uint8_t>(content.size()));
  out.push_back(static_cast<uint8_t>(padding >> 8));
  out.push_back(static_cast<uint8_t>(padding));
  out.insert(out.end(), content.begin(), content.end());
  out.resize(out.size() + padding, 0xEE);
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A TLS 1.3 ServerHello record with `suite`; its supported_versions extension comes last, after
// a 40-byte key share, so that a cut at 100 bytes leaves it in the second half. `tls13` false
// leaves supported_versions out (a TLS 1.2 hello).
Bytes ServerHello(uint16_t suite, bool tls13 = true) {
  Bytes body = {0x03, 0x03};
  body.resize(body.size() + 32, 0x42);  // random
  body.push_back(32);
  body.resize(body.size() + 32, 0x24);  // session id
  body.push_back(static_cast<uint8_t>(suite >> 8));
  body.push_back(static_cast<uint8_t>(suite));
  body.push_back(0);  // compression
  Bytes extensions = {0x00, 0x33, 0x00, 0x24, 0x00, 0x1d, 0x00, 0x20};
  extensions.resize(extensions.size() + 32, 0x11);
  if (tls13) extensions.insert(extensions.end(), {0x00, 0x2B, 0x00, 0x02, 0x03, 0x04});
  body.push_back(static_cast<uint8_t>(extensions.size() >> 8));
  body.push_back(static_cast<uint8_t>(extensions.size()));
  body.insert(body.end(), extensions.begin(), extensions.end());
  Bytes handshake = {0x02, 0, static_cast<uint8_t>(body.size() >> 8),
                     static_cast<uint8_t>(body.size())};
  handshake.insert(handshake.end(), body.begin(), body.end());
  Bytes record = {0x16, 0x03, 0x03, static_cast<uint8_t>(handshake.size() >> 8),
                  static_cast<uint8_t>(handshake.size())};
  record.insert(record.end(), handshake.begin(), handshake.end());
  return record;
}

Bytes ApplicationRecord(size_t size) {
  Bytes r = {0x17, 0x03, 0x03, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
  r.resize(r.size() + size, 0x5A);
  return r;
}

TEST(VisionFilter, ClassifiesTheServerHello) {
  struct Case {
    const char* name;
    Bytes hello;
    size_t cut;  // the hello arrives in two chunks, cut here (0: one chunk)
    bool enable;
    uint16_t cipher;
    bool tls12_or_above;
  };
  const Case cases[] = {
      {"tls 1.3 gcm", ServerHello(0x1301), 0, true, 0x1301, true},
      {"tls 1.3 chacha", ServerHello(0x1303), 0, true, 0x1303, true},
      {"tls 1.3 ccm_8", ServerHello(0x1305), 0, false, 0x1305, true},
      {"unknown suite", ServerHello(0x00ff), 0, false, 0x00ff, true},
      {"tls 1.2", ServerHello(0xc02f, false), 0, false, 0xc02f, true},
      {"tls 1.3 split", ServerHello(0x1302), 100, true, 0x1302, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsFilter f;
    const std::span<const uint8_t> hello(c.hello);
    if (c.cut == 0) {
      f.Filter(hello);
    } else {
      f.Filter(hello.first(c.cut));
      EXPECT_EQ(f.remaining_server_hello(), c.hello.size() - c.cut) << "inconclusive first half";
      EXPECT_FALSE(f.enable_xtls());
      EXPECT_EQ(f.packets_to_filter(), 7);
      f.Filter(hello.subspan(c.cut));
    }
    EXPECT_TRUE(f.is_tls());
    EXPECT_EQ(f.is_tls12_or_above(), c.tls12_or_above);
    EXPECT_EQ(f.enable_xtls(), c.enable);
    EXPECT_EQ(f.cipher(), c.cipher);
    EXPECT_EQ(f.packets_to_filter(), 0) << "a classified hello stops the filter";
  }
}

TEST(VisionFilter, ClientHelloMarksTlsAndOtherBytesOnlyCount) {
  TlsFilter f;
  f.Filter(Text("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_FALSE(f.is_tls());
  EXPECT_EQ(f.packets_to_filter(), 7);
  const Bytes client_hello = {0x16, 0x03, 0x01, 0x00, 0x05, 0x01, 0x00, 0x00, 0x01, 0x00};
  f.Filter(client_hello);
  EXPECT_TRUE(f.is_tls());
  EXPECT_FALSE(f.is_tls12_or_above());
  for (int i = 0; i < 10; ++i)
    f.Filter(Text("x"));
  EXPECT_EQ(f.packets_to_filter(), 0);
}

TEST(VisionFrame, PaddingAndTheOnceSentId) {
  struct Case {
    size_t content;
    bool long_padding;
    size_t min_total;  // content and padding together
    size_t max_total;
  };
  const Case cases[] = {
      {0, true, 900, 1399},  {10, true, 900, 1399}, {899, true, 900, 1399},
      {900, true, 900, 900}, {10, false, 10, 265},  {5000, false, 5000, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    std::optional<UserID> id = kId;
    const Bytes content(c.content, 0x33);
    const Bytes first = ApplyPadding(content, kCommandContinue, id, c.long_padding);
    EXPECT_FALSE(id.has_value()) << "the id travels once";
    ASSERT_GE(first.size(), kFirstHeaderSize);
    EXPECT_TRUE(std::equal(kId.begin(), kId.end(), first.begin()));
    const FrameHeader h = ParseHeader(std::span(first).subspan(16).first<kHeaderSize>());
    EXPECT_EQ(h.content, c.content);
    EXPECT_EQ(first.size(), kFirstHeaderSize + h.content + h.padding);
    EXPECT_GE(h.content + h.padding, c.min_total);
    EXPECT_LE(h.content + h.padding, c.max_total);
    const Bytes second = ApplyPadding(content, kCommandEnd, id, c.long_padding);
    EXPECT_EQ(second[0], kCommandEnd) << "no id in later frames";
  }
}

TEST(VisionFrame, ReshapeCutsAtApplicationDataOrHalfAFrame) {
  struct Case {
    const char* name;
    size_t size;
    size_t record_at;  // where an application-data record starts (0: none)
    std::vector<size_t> segments;
  };
  const Case cases[] = {
      {"small stays whole", 8170, 0, {8170}},
      {"no record: halves", 20000, 0, {4096, 4096, 4096, 7712}},
      {"record start is the cut", 10000, 5000, {5000, 5000}},
      {"record too early: halves", 9000, 10, {4096, 4904}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes chunk(c.size, 0x01);
    if (c.record_at != 0) {
      chunk[c.record_at] = 0x17;
      chunk[c.record_at + 1] = 0x03;
      chunk[c.record_at + 2] = 0x03;
    }
    std::vector<size_t> sizes;
    for (auto segment : ReshapeChunk(chunk))
      sizes.push_back(segment.size());
    EXPECT_EQ(sizes, c.segments);
  }
}

// The outer TLS as Vision sees it: what it still holds, its version, and the raw stream below.
class FakeOuterTls final : public common::net::conn::Conn, public component::tls::RawHandover {
 public:
  FakeOuterTls(common::net::conn::ConnPtr raw, uint16_t version, bool complete, Bytes decrypted,
               Bytes undecrypted)
      : raw_(std::move(raw)),
        version_(version),
        complete_(complete),
        decrypted_(std::move(decrypted)),
        undecrypted_(std::move(undecrypted)) {}

  bool HandshakeComplete() const override { return complete_; }
  uint16_t NegotiatedVersion() const override { return version_; }
  Bytes TakeDecrypted() override { return std::exchange(decrypted_, {}); }
  Bytes TakeUndecrypted() override { return std::exchange(undecrypted_, {}); }

  common::net::conn::Executor get_executor() override { return raw_->get_executor(); }
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override {
    return raw_->Read(p);
  }
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override {
    return raw_->Write(p);
  }
  Error Close() override { return {}; }
  common::net::conn::Addr LocalAddr() override { return {}; }
  common::net::conn::Addr RemoteAddr() override { return {}; }
  Error SetReadDeadline(common::net::conn::Deadline) override { return {}; }
  Error SetWriteDeadline(common::net::conn::Deadline) override { return {}; }
  common::net::conn::Conn* Upstream() override { return raw_.get(); }

 private:
  common::net::conn::ConnPtr raw_;
  uint16_t version_;
  bool complete_;
  Bytes decrypted_;
  Bytes undecrypted_;
};

// A Vision connection over `framed` (the VLESS stream) whose outer TLS holds `decrypted` and
// `undecrypted` and lies over `raw`.
struct Rig {
  Rig(Bytes framed, Bytes raw_input = {}, Bytes decrypted = {}, Bytes undecrypted = {})
      : vless(std::make_shared<MemoryConn>(ioc, std::move(framed))),
        raw(std::make_shared<MemoryConn>(ioc, std::move(raw_input))),
        outer(std::make_shared<FakeOuterTls>(raw, 0x0304, true, std::move(decrypted),
                                             std::move(undecrypted))) {
    auto made = NewConn(vless, outer, kId);
    EXPECT_TRUE(made) << made.error().text();
    vision = *made;
  }
  // One read of up to `size` bytes.
  std::pair<std::string, Error> Read(size_t size = 4096) {
    return common::net::conn::RunTask(
        ioc, [&]() -> common::net::conn::Task<std::pair<std::string, Error>> {
          Bytes buf(size);
          common::net::conn::IoResult r = co_await vision->Read(buf);
          co_return std::pair(std::string(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n)),
                              r.err);
        }());
  }
  Error Write(const Bytes& data) {
    return common::net::conn::RunTask(ioc, [&]() -> common::net::conn::Task<Error> {
      common::net::conn::IoResult w = co_await vision->Write(data);
      EXPECT_EQ(w.n, data.size());
      co_return w.err;
    }());
  }
  // The first `count` writes to the VLESS stream (all when 0) as frames: (command, content).
  std::vector<std::pair<uint8_t, Bytes>> FramesWritten(size_t count = 0) {
    std::vector<std::pair<uint8_t, Bytes>> out;
    bool first = true;
    if (count == 0) count = vless->writes.size();
    for (size_t i = 0; i < count; ++i) {
      const Bytes& w = vless->writes.at(i);
      size_t at = first ? 16 : 0;
      first = false;
      const FrameHeader h = ParseHeader(std::span(w).subspan(at).first<kHeaderSize>());
      at += kHeaderSize;
      EXPECT_EQ(w.size(), at + h.content + h.padding) << "one frame per write";
      out.emplace_back(h.command, Bytes(w.begin() + static_cast<ptrdiff_t>(at),
                                        w.begin() + static_cast<ptrdiff_t>(at + h.content)));
    }
    return out;
  }

  boost::asio::io_context ioc;
  std::shared_ptr<MemoryConn> vless;
  std::shared_ptr<MemoryConn> raw;
  std::shared_ptr<FakeOuterTls> outer;
  common::net::conn::ConnPtr vision;
};

// After a frame with command 2 the reader hands out what the outer TLS still holds (opened
// bytes first), then reads the raw stream, and lets a copy go past it.
TEST(VisionConn, DirectReadDrainsTheOuterTlsFirst) {
  Rig rig(
      Join({Frame(kCommandContinue, "hello", 3, true), Frame(kCommandDirect, "last", 10, false)}),
      Text("EF"), Text("AB"), Text("CD"));
  EXPECT_EQ(rig.Read().first, "hello");
  EXPECT_TRUE(rig.vision->ReaderPossiblyReplaceable());
  EXPECT_EQ(rig.Read().first, "last");
  EXPECT_FALSE(rig.vision->ReaderReplaceable());
  EXPECT_EQ(rig.Read(3).first, "ABC");
  EXPECT_FALSE(rig.vision->ReaderReplaceable()) << "a byte is still held";
  EXPECT_EQ(rig.Read().first, "D");
  EXPECT_TRUE(rig.vision->ReaderReplaceable());
  EXPECT_EQ(rig.vision->Upstream(), rig.raw.get());
  EXPECT_EQ(rig.Read().first, "EF");
}

TEST(VisionConn, EndOfFramingReadsTheSameStreamUnframed) {
  Rig rig(Join({Frame(kCommandEnd, "abc", 2, true), Text("rest")}));
  EXPECT_EQ(rig.Read().first, "abc");
  EXPECT_EQ(rig.Read().first, "rest");
  EXPECT_FALSE(rig.vision->ReaderReplaceable());
  EXPECT_FALSE(rig.vision->ReaderPossiblyReplaceable());
  EXPECT_EQ(rig.vision->Upstream(), rig.vless.get());
}

TEST(VisionConn, FramedReadFailures) {
  struct Case {
    const char* name;
    Bytes framed;
    std::string error;
  };
  Bytes other_id = Frame(kCommandContinue, "x", 0, true);
  other_id[0] = 0xAA;
  const Case cases[] = {
      {"another user id", other_id,
       "XTLS Vision server responded unknown UUID: aa020304-0506-0708-090a-0b0c0d0e0f10"},
      {"unknown command", Frame(5, "", 0, true), "XTLS Vision read unknown command: 5"},
      {"cut inside a header", Bytes(kId.begin(), kId.begin() + 10), "unexpected EOF"},
      {"ends between frames", Frame(kCommandContinue, "", 0, true), "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.framed);
    auto [data, err] = rig.Read();
    EXPECT_EQ(data, "");
    EXPECT_EQ(err.text(), c.error);
  }
}

// Content longer than the caller's buffer is handed out over several reads.
TEST(VisionConn, SmallReadsTakeContentInParts) {
  const std::string content(3000, 'q');
  Rig rig(Frame(kCommandContinue, content, 0, true));
  std::string got;
  while (got.size() < content.size()) {
    auto [data, err] = rig.Read(700);
    ASSERT_FALSE(err) << err.text();
    ASSERT_LE(data.size(), 700u);
    got += data;
  }
  EXPECT_EQ(got, content);
}

// What the writer decides chunk by chunk.
TEST(VisionConn, WriteDecisions) {
  {
    SCOPED_TRACE("not tls: framing ends once the filter is nearly done");
    Rig rig({});
    for (int i = 0; i < 8; ++i)
      ASSERT_FALSE(rig.Write(Text("chunk")));
    ASSERT_EQ(rig.vless->writes.size(), 8u);
    const auto frames = rig.FramesWritten(7);
    for (size_t i = 0; i < 6; ++i)
      EXPECT_EQ(frames[i].first, kCommandContinue);
    EXPECT_EQ(frames[6].first, kCommandEnd);
    EXPECT_EQ(rig.vless->writes.back(), Text("chunk"));
    EXPECT_FALSE(rig.vision->WriterPossiblyReplaceable());
    EXPECT_FALSE(rig.vision->WriterReplaceable());
  }
  struct Case {
    const char* name;
    uint16_t suite;
    bool tls13;
    uint8_t command;
  };
  const Case cases[] = {{"tls 1.3", 0x1301, true, kCommandDirect},
                        {"tls 1.3 ccm_8", 0x1305, true, kCommandEnd},
                        {"tls 1.2", 0xc02f, false, kCommandEnd}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({});
    ASSERT_FALSE(rig.Write(ServerHello(c.suite, c.tls13)));
    const Bytes record = ApplicationRecord(40);
    ASSERT_FALSE(rig.Write(record));
    ASSERT_FALSE(rig.Write(Text("after")));
    if (c.command == kCommandDirect) {
      ASSERT_EQ(rig.vless->writes.size(), 2u);
      EXPECT_EQ(rig.raw->writes, std::vector<Bytes>{Text("after")}) << "raw after the switch";
      EXPECT_TRUE(rig.vision->WriterReplaceable());
      EXPECT_EQ(rig.vision->Upstream(), rig.raw.get());
    } else {
      ASSERT_EQ(rig.vless->writes.size(), 3u);
      EXPECT_EQ(rig.vless->writes[2], Text("after")) << "unframed over the same stream";
      EXPECT_TRUE(rig.raw->writes.empty());
      EXPECT_FALSE(rig.vision->WriterReplaceable());
    }
    const auto frames = rig.FramesWritten(2);
    EXPECT_EQ(frames[0].first, kCommandContinue);
    EXPECT_EQ(frames[1].first, c.command);
    EXPECT_EQ(frames[1].second, record);
    EXPECT_GE(rig.vless->writes[1].size() - kHeaderSize, 900u)
        << "handshake-time frames get long padding";
  }
}

TEST(VisionConn, EmptyFirstWriteIsALongPaddedFrameWithTheId) {
  Rig rig({});
  ASSERT_EQ(rig.vision->NeedHandshake(), std::optional<bool>(true));
  ASSERT_FALSE(rig.Write({}));
  ASSERT_EQ(rig.vless->writes.size(), 1u);
  const Bytes& w = rig.vless->writes[0];
  EXPECT_TRUE(std::equal(kId.begin(), kId.end(), w.begin()));
  const FrameHeader h = ParseHeader(std::span(w).subspan(16).first<kHeaderSize>());
  EXPECT_EQ(h.command, kCommandContinue);
  EXPECT_EQ(h.content, 0);
  EXPECT_GE(h.padding, 900);
  EXPECT_LE(h.padding, 1399);
  EXPECT_EQ(rig.vision->NeedHandshake(), std::optional<bool>(false));
}

// A large first write is cut into frames of at most 8192 bytes, contents in order.
TEST(VisionConn, LargeWriteGoesOutInBoundedFrames) {
  Rig rig({});
  Bytes data(20000);
  std::iota(data.begin(), data.end(), uint8_t{0});
  ASSERT_FALSE(rig.Write(data));
  Bytes joined;
  for (const auto& [command, content] : rig.FramesWritten())
    joined.insert(joined.end(), content.begin(), content.end());
  EXPECT_EQ(joined, data);
  for (const Bytes& w : rig.vless->writes)
    EXPECT_LE(w.size(), kMaxFrame);
}

TEST(VisionConn, NeedsTls13Below) {
  boost::asio::io_context ioc;
  auto vless = std::make_shared<MemoryConn>(ioc, Bytes{});
  auto raw = std::make_shared<MemoryConn>(ioc, Bytes{});
  struct Case {
    const char* name;
    common::net::conn::ConnPtr outer;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"no tls", raw,
       R"(failed to use vision, maybe "tls" is not enable and "encryption" is empty)"},
      {"tls 1.2", std::make_shared<FakeOuterTls>(raw, 0x0303, true, Bytes{}, Bytes{}),
       "XTLS Vision based on TLS 1.3 outer connection"},
      {"handshake not complete: only warned",
       std::make_shared<FakeOuterTls>(raw, 0, false, Bytes{}, Bytes{}), ""},
      {"tls 1.3", std::make_shared<FakeOuterTls>(raw, 0x0304, true, Bytes{}, Bytes{}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = NewConn(vless, c.outer, kId);
    EXPECT_EQ(made ? "" : made.error().text(), c.error);
  }
}

}  // namespace
}  // namespace tarsel::transport::vless::vision
