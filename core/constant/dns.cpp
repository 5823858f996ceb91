#include "constant/dns.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>

namespace tarsel::constant {
namespace {

constexpr std::array<const char*, 4> kDNSModeTexts{"normal", "fake-ip", "redir-host", "hosts"};
constexpr std::array<const char*, 5> kDNSPreferTexts{"dual", "ipv4", "ipv6", "ipv4-prefer",
                                                     "ipv6-prefer"};
constexpr std::array<const char*, 3> kFilterModeTexts{"blacklist", "whitelist", "rule"};

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

const Error& InvalidMode() {
  static const Error err = Error::New("invalid mode");
  return err;
}

// Text-to-value tables, built once on first use.
const std::map<std::string, int32_t, std::less<>>& DNSModeTable() {
  // "hosts" is an output-only value and is not accepted as input.
  static const std::map<std::string, int32_t, std::less<>> table{
      {"normal", 0}, {"fake-ip", 1}, {"redir-host", 2}};
  return table;
}

const std::map<std::string, int32_t, std::less<>>& DNSPreferTable() {
  static const std::map<std::string, int32_t, std::less<>> table{
      {"dual", 0}, {"ipv4", 1}, {"ipv6", 2}, {"ipv4-prefer", 3}, {"ipv6-prefer", 4}};
  return table;
}

const std::map<std::string, int32_t, std::less<>>& FilterModeTable() {
  static const std::map<std::string, int32_t, std::less<>> table{
      {"blacklist", 0}, {"whitelist", 1}, {"rule", 2}};
  return table;
}

}  // namespace

std::string DNSMode::String() const {
  if (value_ < 0 || value_ >= static_cast<int32_t>(kDNSModeTexts.size())) return "unknown";
  return kDNSModeTexts[value_];
}

Error DNSMode::UnmarshalText(std::string_view text) {
  const auto& table = DNSModeTable();
  auto it = table.find(Lower(text));
  if (it == table.end()) return InvalidMode();
  value_ = it->second;
  return {};
}

std::string DNSPrefer::String() const {
  if (value_ < 1 || value_ >= static_cast<int32_t>(kDNSPreferTexts.size())) return "dual";
  return kDNSPreferTexts[value_];
}

Error DNSPrefer::UnmarshalText(std::string_view text) {
  const auto& table = DNSPreferTable();
  auto it = table.find(Lower(text));
  value_ = it == table.end() ? 0 : it->second;
  return {};
}

std::string FilterMode::String() const {
  if (value_ < 0 || value_ >= static_cast<int32_t>(kFilterModeTexts.size())) return "unknown";
  return kFilterModeTexts[value_];
}

Error FilterMode::UnmarshalText(std::string_view text) {
  const auto& table = FilterModeTable();
  auto it = table.find(Lower(text));
  if (it == table.end()) return InvalidMode();
  value_ = it->second;
  return {};
}

void to_json(nlohmann::json& j, DNSMode m) {
  j = m.String();
}
void to_json(nlohmann::ordered_json& j, DNSMode m) {
  j = m.String();
}
void to_json(nlohmann::json& j, DNSPrefer p) {
  j = p.String();
}
void to_json(nlohmann::ordered_json& j, DNSPrefer p) {
  j = p.String();
}
void to_json(nlohmann::json& j, FilterMode m) {
  j = m.String();
}
void to_json(nlohmann::ordered_json& j, FilterMode m) {
  j = m.String();
}

}  // namespace tarsel::constant
