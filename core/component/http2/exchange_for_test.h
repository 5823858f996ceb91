#pragma once
// A request body read from a string and a response writer that discards what it is given: the
// two ends a fuzzer or unit test needs to drive a `Handler` without a connection.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/net/conn/errors.h"
#include "component/http2/handler.h"

namespace tarsel::component::http2 {

class StringBody final : public BodyReader {
 public:
  explicit StringBody(std::string bytes) : bytes_(std::move(bytes)) {}
  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override {
    if (at_ >= bytes_.size()) co_return common::net::conn::IoResult{0, common::net::conn::kEOF};
    size_t n = std::min(p.size(), bytes_.size() - at_);
    std::memcpy(p.data(), bytes_.data() + at_, n);
    at_ += n;
    co_return common::net::conn::IoResult{n, {}};
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

class DiscardingWriter final : public ResponseWriter {
 public:
  Fields& Header() override { return fields_; }
  common::net::conn::Task<Error> WriteHeader(int) override { co_return Error{}; }
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override {
    co_return common::net::conn::IoResult{p.size(), {}};
  }

 private:
  Fields fields_;
};

}  // namespace tarsel::component::http2
