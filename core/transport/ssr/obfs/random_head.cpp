#include "transport/ssr/obfs/random_head.h"

#include <zlib.h>

#include "common/net/conn/waiters.h"
#include "transport/simple-obfs/obfs_conn.h"
#include "transport/ssr/obfs/serial_write_conn.h"
#include "transport/ssr/tools/random.h"

namespace tarsel::transport::ssr::obfs {

namespace {

class RandomHeadConn final : public SerialWriteConn {
 public:
  explicit RandomHeadConn(conn::ConnPtr inner) : SerialWriteConn(std::move(inner)) {}

  // The server's first reply is read and dropped; the queued data then leaves, and the read
  // goes on to the data behind it (a read never ends with nothing and no error).
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    if (!raw_recv_) {
      std::vector<uint8_t> scratch(32768);
      conn::IoResult dropped = co_await inner_->Read(scratch);
      (void)dropped;
      raw_recv_ = true;
      conn::IoResult flushed = co_await Write({});
      (void)flushed;
    }
    co_return co_await inner_->Read(p);
  }

  bool ReaderReplaceable() override { return raw_recv_; }
  bool ReaderPossiblyReplaceable() override { return !raw_recv_; }
  bool WriterReplaceable() override { return raw_sent_; }
  bool WriterPossiblyReplaceable() override { return !raw_sent_; }

 private:
  conn::Task<conn::IoResult> WriteLocked(std::span<const uint8_t> p) override {
    if (raw_sent_) co_return co_await inner_->Write(p);
    buf_.insert(buf_.end(), p.begin(), p.end());
    if (sent_head_) {
      if (!raw_recv_) co_return conn::IoResult{p.size(), {}};
      std::vector<uint8_t> out = std::move(buf_);
      buf_.clear();
      raw_sent_ = true;
      conn::IoResult w = co_await inner_->Write(out);
      co_return conn::IoResult{p.size(), w.err};
    }
    sent_head_ = true;
    const std::vector<uint8_t> head = RandomHeadBytes(tools::Intn(96));
    conn::IoResult w = co_await inner_->Write(head);
    co_return conn::IoResult{p.size(), w.err};
  }

  std::vector<uint8_t> buf_;
  bool sent_head_ = false;
  bool raw_sent_ = false;
  bool raw_recv_ = false;
};

}  // namespace

std::vector<uint8_t> RandomHeadBytes(int random_length) {
  const size_t r = static_cast<size_t>(random_length) + 4;
  std::vector<uint8_t> head(r + 4);
  tools::RandomBytes(std::span(head).first(r));
  const uint32_t crc = ~static_cast<uint32_t>(crc32(0, head.data(), static_cast<uInt>(r)));
  for (int i = 0; i < 4; ++i)
    head[r + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
  return head;
}

conn::ConnPtr RandomHead::StreamConn(conn::ConnPtr c) const {
  return std::make_shared<RandomHeadConn>(std::move(c));
}

}  // namespace tarsel::transport::ssr::obfs
