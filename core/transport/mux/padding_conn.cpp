#include "transport/mux/padding_conn.h"

#include <algorithm>
#include <random>
#include <vector>

#include "transport/socks5/read_addr.h"

namespace tarsel::transport::mux {

using conn::IoResult;
using conn::Task;

namespace {
constexpr size_t kRecordHeader = 4;
constexpr size_t kMaxRecordData = 65535;

uint16_t RandomPadding() {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return static_cast<uint16_t>(256 + rng() % 512);
}
}  // namespace

Task<Error> PaddingConn::Discard(size_t n) {
  uint8_t sink[1024];
  while (n > 0) {
    const size_t take = std::min(n, sizeof sink);
    if (Error err = co_await socks5::ReadFull(*inner_, std::span(sink, take))) co_return err;
    n -= take;
  }
  co_return Error{};
}

Task<IoResult> PaddingConn::Read(std::span<uint8_t> p) {
  while (read_records_ < kPaddedRecords || data_left_ > 0) {
    if (data_left_ > 0) {
      IoResult r = co_await inner_->Read(p.first(std::min(p.size(), data_left_)));
      data_left_ -= r.n;
      if (data_left_ == 0 && r.n > 0) {
        if (Error err = co_await Discard(padding_left_)) co_return IoResult{r.n, err};
        padding_left_ = 0;
      }
      co_return r;
    }
    uint8_t head[kRecordHeader];
    if (Error err = co_await socks5::ReadFull(*inner_, head)) co_return IoResult{0, err};
    ++read_records_;
    data_left_ = size_t(head[0]) << 8 | head[1];
    padding_left_ = size_t(head[2]) << 8 | head[3];
    if (data_left_ == 0) {
      // A record of padding only.
      if (Error err = co_await Discard(padding_left_)) co_return IoResult{0, err};
      padding_left_ = 0;
    }
  }
  IoResult r = co_await inner_->Read(p);
  co_return r;
}

Task<IoResult> PaddingConn::Write(std::span<const uint8_t> p) {
  size_t done = 0;
  while (write_records_ < kPaddedRecords && done < p.size()) {
    const size_t n = std::min(p.size() - done, kMaxRecordData);
    const uint16_t padding = RandomPadding();
    std::vector<uint8_t> record(kRecordHeader + n + padding, 0);
    record[0] = static_cast<uint8_t>(n >> 8);
    record[1] = static_cast<uint8_t>(n);
    record[2] = static_cast<uint8_t>(padding >> 8);
    record[3] = static_cast<uint8_t>(padding);
    std::copy_n(p.begin() + done, n, record.begin() + kRecordHeader);
    ++write_records_;
    IoResult r = co_await inner_->Write(record);
    if (r.err) co_return IoResult{done, r.err};
    done += n;
  }
  if (done == p.size()) co_return IoResult{done, {}};
  IoResult r = co_await inner_->Write(p.subspan(done));
  co_return IoResult{done + r.n, r.err};
}

}  // namespace tarsel::transport::mux
