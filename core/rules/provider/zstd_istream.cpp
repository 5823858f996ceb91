#include "rules/provider/zstd_istream.h"

#include <zstd.h>

#include <string>

namespace tarsel::rules::provider {

ZstdInputBuf::ZstdInputBuf(std::string_view compressed, size_t max_output)
    : dctx_(ZSTD_createDCtx()),
      in_(compressed),
      max_output_(max_output),
      out_(ZSTD_DStreamOutSize(), '\0') {
  if (dctx_ == nullptr) error_ = Error::New("zstd: cannot create a decoder");
  setg(out_.data(), out_.data(), out_.data());
}

ZstdInputBuf::~ZstdInputBuf() {
  ZSTD_freeDCtx(dctx_);
}

ZstdInputBuf::int_type ZstdInputBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (error_) return traits_type::eof();
  // A call may consume input without producing output (frame headers, skippable frames), and
  // may keep output back when the buffer filled up: it is asked again without new input then.
  while (in_pos_ < in_.size() || pending_) {
    ZSTD_inBuffer in{in_.data(), in_.size(), in_pos_};
    ZSTD_outBuffer out{out_.data(), out_.size(), 0};
    const size_t rc = ZSTD_decompressStream(dctx_, &out, &in);
    in_pos_ = in.pos;
    if (ZSTD_isError(rc)) {
      error_ = Error::New(std::string("zstd: ") + ZSTD_getErrorName(rc));
      return traits_type::eof();
    }
    pending_ = out.pos == out.size;
    if (out.pos > max_output_ - produced_) {
      error_ =
          Error::New("zstd: decompressed data exceeds " + std::to_string(max_output_) + " bytes");
      return traits_type::eof();
    }
    produced_ += out.pos;
    if (out.pos > 0) {
      setg(out_.data(), out_.data(), out_.data() + out.pos);
      return traits_type::to_int_type(*gptr());
    }
  }
  return traits_type::eof();
}

}  // namespace tarsel::rules::provider
