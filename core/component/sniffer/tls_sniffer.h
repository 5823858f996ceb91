#pragma once
// The TLS sniffer: the server name of a client hello, across as many records as it spans.
#include <memory>
#include <span>
#include <string>

#include "component/sniffer/base_sniffer.h"

namespace tarsel::component::sniffer {

// The name from a stream that starts with TLS handshake records.
SniffResult SniffTLS(std::span<const uint8_t> data);
// The name from bytes that start with a handshake message; needs count from data's start.
SniffResult ReadClientHello(std::span<const uint8_t> data);

class TLSSniffer final : public constant::sniffer::Sniffer {
 public:
  explicit TLSSniffer(std::shared_ptr<BaseSniffer> base) : base_(std::move(base)) {}

  std::string Protocol() const override { return "tls"; }
  SniffResult SniffData(std::span<const uint8_t> data) const override { return SniffTLS(data); }
  constant::NetWork SupportNetwork() const override { return constant::TCP; }
  bool SupportPort(uint16_t port) const override { return base_->SupportPort(port); }

 private:
  std::shared_ptr<BaseSniffer> base_;
};

}  // namespace tarsel::component::sniffer
