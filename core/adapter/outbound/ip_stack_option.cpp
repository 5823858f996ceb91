#include "adapter/outbound/ip_stack_option.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "common/structure/decoder.h"

namespace tarsel::adapter::outbound {

using common::structure::Field;

const common::structure::FieldTable& IPStackOption::StructureFields() {
  static const common::structure::FieldTable t = {
      Field("Mode", &IPStackOption::Mode, R"(proxy:"mode,omitempty")"),
      Field("CongestionController", &IPStackOption::CongestionController,
            R"(proxy:"congestion-controller,omitempty")"),
  };
  return t;
}

void IPStackOption::normalize() {
  for (std::string* s : {&Mode, &CongestionController})
    std::transform(s->begin(), s->end(), s->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (Mode.empty()) Mode = "auto";
}

Error IPStackOption::validate() const {
  if (Mode != "auto" && Mode != "gvisor" && Mode != "mips")
    return Errorf("invalid IP stack mode %q; expected auto, gvisor, or mips", Mode);
  if (!CongestionController.empty() && CongestionController != "cubic" &&
      CongestionController != "reno" && CongestionController != "bbr" &&
      CongestionController != "bbr3")
    return Errorf("invalid IP stack congestion controller %q; expected cubic, reno, bbr, or bbr3",
                  CongestionController);
  return {};
}

netstack::CongestionControl IPStackOption::StackCongestion() const {
  if (Mode != "mips") return netstack::CongestionControl::kCubic;
  if (CongestionController == "reno") return netstack::CongestionControl::kNewReno;
  if (CongestionController == "bbr") return netstack::CongestionControl::kBbr;
  if (CongestionController == "bbr3") return netstack::CongestionControl::kBbr3;
  return netstack::CongestionControl::kCubic;
}

netstack::TcpSettings::KeepAlive IPStackOption::StackKeepAlive() const {
  if (Mode != "mips") return {};
  return {std::chrono::seconds(15), std::chrono::seconds(15), 9};
}

Error IPStackOption::CheckMtu(int mtu, bool has_ipv6) const {
  if (Mode == "mips" && has_ipv6 && mtu < 1280)
    return Errorf("MTU %d is below 1280, the least IPv6 allows", mtu);
  return {};
}

}  // namespace tarsel::adapter::outbound
