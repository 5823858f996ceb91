#pragma once
// An input stream that decompresses a zstd stream (one or more frames) held in memory, a
// block at a time: readers of binary forms pull exactly what they need from it. A few kilobytes
// can inflate to gigabytes, so the output is capped; going past the cap is a decode error.
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>

#include "common/errors/result.h"

struct ZSTD_DCtx_s;

namespace tarsel::rules::provider {

// Far above any real rule set (the largest known ones inflate to a few tens of megabytes).
inline constexpr size_t kMaxZstdOutputBytes = size_t{256} << 20;

class ZstdInputBuf final : public std::streambuf {
 public:
  explicit ZstdInputBuf(std::string_view compressed, size_t max_output = kMaxZstdOutputBytes);
  ~ZstdInputBuf() override;
  ZstdInputBuf(const ZstdInputBuf&) = delete;
  ZstdInputBuf& operator=(const ZstdInputBuf&) = delete;

  // The decoder's error once one happened (the stream then ends); empty before.
  const Error& DecodeError() const { return error_; }

 protected:
  int_type underflow() override;

 private:
  ZSTD_DCtx_s* dctx_ = nullptr;
  std::string_view in_;
  size_t in_pos_ = 0;
  bool pending_ = false;  // the last call filled the buffer: more may be held back
  size_t max_output_;
  size_t produced_ = 0;
  std::string out_;
  Error error_;
};

}  // namespace tarsel::rules::provider
