#pragma once
// The HTTP sniffer: the host of a plain HTTP/1.x request, or the ":authority" (or "host") of
// the first request of an HTTP/2 connection opened with prior knowledge.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "component/sniffer/base_sniffer.h"

namespace tarsel::component::sniffer {

class HTTPSniffer final : public constant::sniffer::Sniffer {
 public:
  explicit HTTPSniffer(std::shared_ptr<BaseSniffer> base) : base_(std::move(base)) {}

  std::string Protocol() const override { return "http"; }
  SniffResult SniffData(std::span<const uint8_t> data) const override;
  constant::NetWork SupportNetwork() const override { return constant::TCP; }
  bool SupportPort(uint16_t port) const override { return base_->SupportPort(port); }

 private:
  std::shared_ptr<BaseSniffer> base_;
};

namespace http_detail {
bool isHTTPMethodPrefix(std::string_view data);
SniffResult sniffHTTP1(std::string_view data);
SniffResult parseHeaderHostH1(std::string_view data);
SniffResult sniffHTTP2(std::span<const uint8_t> data);
// The lower-case host of "host", "host:port" or "[v6]:port"; an IP address is refused.
SniffResult parseHost(std::string_view text);
}  // namespace http_detail

}  // namespace tarsel::component::sniffer
