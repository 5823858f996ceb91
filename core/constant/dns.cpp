#include "constant/dns.h"

#include <array>

#include "common/enumtext/texts.h"

namespace tarsel::constant {
namespace {

using common::enumtext::IndexOfLowered;
using common::enumtext::SetFromText;
using common::enumtext::TextAt;

constexpr std::array<const char*, 4> kDNSModeTexts{"normal", "fake-ip", "redir-host", "hosts"};
constexpr std::array<const char*, 5> kDNSPreferTexts{"dual", "ipv4", "ipv6", "ipv4-prefer",
                                                     "ipv6-prefer"};
constexpr std::array<const char*, 3> kFilterModeTexts{"blacklist", "whitelist", "rule"};

const Error& InvalidMode() {
  static const Error err = Error::New("invalid mode");
  return err;
}

}  // namespace

std::string DNSMode::String() const {
  return TextAt(kDNSModeTexts, value_, "unknown");
}

Error DNSMode::UnmarshalText(std::string_view text) {
  // "hosts", the last, is an output-only value and is not accepted as input.
  return SetFromText(value_, std::span(kDNSModeTexts).first(3), text, InvalidMode());
}

std::string DNSPrefer::String() const {
  return TextAt(kDNSPreferTexts, value_, "dual");
}

Error DNSPrefer::UnmarshalText(std::string_view text) {
  value_ = IndexOfLowered(kDNSPreferTexts, text).value_or(0);
  return {};
}

std::string FilterMode::String() const {
  return TextAt(kFilterModeTexts, value_, "unknown");
}

Error FilterMode::UnmarshalText(std::string_view text) {
  return SetFromText(value_, kFilterModeTexts, text, InvalidMode());
}

}  // namespace tarsel::constant
