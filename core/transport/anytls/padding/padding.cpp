#include "transport/anytls/padding/padding.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "common/utils/text.h"

namespace tarsel::transport::anytls::padding {

const std::string_view kDefaultScheme =
    "stop=8\n"
    "0=30-30\n"
    "1=100-400\n"
    "2=400-500,c,500-1000,c,500-1000,c,500-1000,c,500-1000\n"
    "3=9-9,500-1000\n"
    "4=500-1000\n"
    "5=500-1000\n"
    "6=500-1000\n"
    "7=500-1000";

namespace {

template <class T>
std::optional<T> ParseDecimal(std::string_view s) {
  // An optional sign, then digits only.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return std::nullopt;
  }
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string Md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

namespace {

// Uniform in [0, n) from the secure source.
uint64_t SecureBelow(uint64_t n) {
  if (n <= 1) return 0;
  const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  for (;;) {
    uint64_t r = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r);
    if (r < limit) return r % n;
  }
}

// One item of a line: a range as its bounds, a check mark, or nothing (ignored).
struct Item {
  bool check = false;
  int64_t lower = 0;
  int64_t upper = 0;
};

std::optional<Item> ParseItem(std::string_view item) {
  const auto bounds = common::utils::SplitAll(item, "-");
  if (bounds.size() == 2) {
    auto a = ParseDecimal<int64_t>(bounds[0]);
    auto b = ParseDecimal<int64_t>(bounds[1]);
    if (a && b) {
      Item r{false, std::min(*a, *b), std::max(*a, *b)};
      if (r.lower <= 0) return std::nullopt;
      return r;
    }
  }
  if (item == "c") return Item{true, 0, 0};
  return std::nullopt;
}

}  // namespace

std::shared_ptr<const PaddingFactory> PaddingFactory::New(std::string_view raw_scheme) {
  std::shared_ptr<PaddingFactory> f(new PaddingFactory());
  f->raw_ = std::string(raw_scheme);
  f->md5_ = Md5Hex(raw_scheme);
  f->scheme_ = util::StringMapFromBytes(raw_scheme);
  if (f->scheme_.empty()) return nullptr;
  auto stop = f->scheme_.find("stop");
  if (stop == f->scheme_.end()) return nullptr;
  auto value = ParseDecimal<int64_t>(stop->second);
  if (!value) return nullptr;
  f->stop_ = static_cast<uint32_t>(*value);
  // The largest first size line 0 can yield must fit the authentication message.
  if (auto line0 = f->scheme_.find("0"); line0 != f->scheme_.end()) {
    for (std::string_view text : common::utils::SplitAll(line0->second, ",")) {
      auto item = ParseItem(text);
      if (!item) continue;
      if (!item->check) {
        const int64_t largest = item->lower == item->upper ? item->lower : item->upper - 1;
        if (largest > kMaxAuthPadding) return nullptr;
      }
      break;
    }
  }
  return f;
}

std::vector<int> PaddingFactory::GenerateRecordPayloadSizes(uint32_t packet) const {
  std::vector<int> sizes;
  auto line = scheme_.find(std::to_string(packet));
  if (line == scheme_.end()) return sizes;
  for (std::string_view text : common::utils::SplitAll(line->second, ",")) {
    auto item = ParseItem(text);
    if (!item) continue;
    if (item->check) {
      sizes.push_back(kCheckMark);
      continue;
    }
    int64_t size = item->lower;
    if (item->upper != item->lower)
      size += static_cast<int64_t>(SecureBelow(static_cast<uint64_t>(item->upper - item->lower)));
    // Sizes beyond what an int holds cannot be written anyway.
    sizes.push_back(static_cast<int>(std::min<int64_t>(size, INT32_MAX)));
  }
  return sizes;
}

uint16_t PaddingFactory::AuthPaddingLength() const {
  const std::vector<int> sizes = GenerateRecordPayloadSizes(0);
  if (sizes.empty() || sizes.front() <= 0) return 0;
  return static_cast<uint16_t>(std::min<int64_t>(sizes.front(), kMaxAuthPadding));
}

Scheme::Scheme() : current_(PaddingFactory::New(kDefaultScheme)) {}

bool Scheme::UpdatePaddingScheme(std::string_view raw_scheme) {
  FactoryPtr f = PaddingFactory::New(raw_scheme);
  if (!f) return false;
  current_.store(std::move(f));
  return true;
}

}  // namespace tarsel::transport::anytls::padding
