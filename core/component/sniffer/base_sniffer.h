#pragma once
// The part every sniffer shares (its ports and network) and the errors sniffers answer with.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/errors/errors.h"
#include "common/utils/ranges.h"
#include "constant/network.h"
#include "constant/sniffer/sniffer.h"

namespace tarsel::component::sniffer {

using constant::sniffer::SniffResult;

// "not enough information for making a decision": final on its own, and the error every
// request for more data wraps.
extern const Error ErrNoClue;
extern const Error ErrNotHTTP;             // "not an HTTP"
extern const Error ErrHostIsIP;            // "host is ip"
extern const Error ErrNotTLSHeader;        // "not TLS header"
extern const Error ErrNotClientHello;      // "not client hello"
extern const Error ErrUnsupportedSniffer;  // "unsupported sniffer"
extern const Error ErrAllSnifferFailed;    // "all sniffer failed"
extern const Error ErrTODO;                // "TODO"

// The need-more-data answer: "not enough information for making a decision, need at least
// length: N", wrapping ErrNoClue, with `need` = length.
SniffResult NeedAtLeastData(int64_t length);
inline SniffResult SniffFailed(Error err) {
  return SniffResult{{}, std::move(err), 0};
}
inline SniffResult SniffedHost(std::string host) {
  return SniffResult{std::move(host), {}, 0};
}

class BaseSniffer {
 public:
  BaseSniffer(common::utils::IntRanges<uint16_t> ports, constant::NetWork network)
      : ports_(std::move(ports)), network_(network) {}

  SniffResult SniffData(std::span<const uint8_t>) const { return SniffFailed(ErrTODO); }
  constant::NetWork SupportNetwork() const { return network_; }
  // Empty ports accept every port; ranges are inclusive at both ends.
  bool SupportPort(uint16_t port) const { return ports_.Check(port); }

 private:
  common::utils::IntRanges<uint16_t> ports_;
  constant::NetWork network_;
};

// Host-name syntax: letters, digits, '_', '-', '.'; labels 1..63 bytes without '-' at either
// end; 1..253 bytes (254 with a trailing dot); at least one non-digit. "." passes (callers
// reject it themselves).
bool IsValidDomain(std::string_view name);

}  // namespace tarsel::component::sniffer
