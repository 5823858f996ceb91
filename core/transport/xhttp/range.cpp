#include "transport/xhttp/range.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

#include "transport/xhttp/split.h"

namespace tarsel::transport::xhttp {

namespace {

std::mt19937_64& Source(std::unique_lock<std::mutex>& lock) {
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  lock = std::unique_lock<std::mutex>(mutex);
  return engine;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

// Decimal with an optional sign, in 64 bits; the error reads as the integer parser's.
Result<int64_t> ParseInt(const std::string& text) {
  const auto syntax = [&] { return Errorf("strconv.ParseInt: parsing %q: invalid syntax", text); };
  if (text.empty()) return syntax();
  size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return syntax();
  for (size_t j = i; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') return syntax();
  }
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return Errorf("strconv.ParseInt: parsing %q: value out of range", text);
  return static_cast<int64_t>(v);
}

}  // namespace

int64_t RandInt63n(int64_t n) {
  std::unique_lock<std::mutex> lock;
  auto& engine = Source(lock);
  return std::uniform_int_distribution<int64_t>(0, n - 1)(engine);
}

double RandFloat64() {
  std::unique_lock<std::mutex> lock;
  auto& engine = Source(lock);
  return static_cast<double>(engine() >> 11) / 9007199254740992.0;
}

int64_t Range::Rand() const {
  if (Min == Max) return Min;
  std::unique_lock<std::mutex> lock;
  auto& engine = Source(lock);
  return std::uniform_int_distribution<int64_t>(Min, Max)(engine);
}

Result<Range> ParseRange(const std::string& value, const std::string& fallback) {
  std::string text = Trim(value).empty() ? fallback : value;
  std::string trimmed = Trim(text);
  std::vector<std::string> parts = SplitAt(trimmed, '-');
  if (parts.size() == 1) {
    auto v = ParseInt(parts[0]);
    if (!v) return v.error();
    return Range{*v, *v};
  }
  if (parts.size() == 2) {
    auto a = ParseInt(Trim(parts[0]));
    if (!a) return a.error();
    auto b = ParseInt(Trim(parts[1]));
    if (!b) return b.error();
    if (*a >= 0 && *b >= *a) return Range{*a, *b};
  }
  return Errorf("invalid range: %s", text);
}

}  // namespace tarsel::transport::xhttp
