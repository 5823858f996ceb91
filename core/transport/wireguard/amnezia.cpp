#include "transport/wireguard/amnezia.h"

#include "common/utils/hex_value.h"
#include "transport/wireguard/decimal.h"

#include <charconv>

namespace tarsel::transport::wireguard {
namespace {

// The largest UDP payload over IPv4.
constexpr uint32_t kMaxDatagram = 65507;

constexpr size_t kBaseSize[4] = {kInitiationSize, kResponseSize, kCookieReplySize,
                                 kMinTransportSize};

using common::utils::HexValue;

uint32_t Load32Le(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Store32Be(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(v >> shift));
}

bool Overlap(const HeaderRange& a, const HeaderRange& b) {
  return a.low <= b.high && b.low <= a.high;
}

}  // namespace

std::optional<HeaderRange> ParseHeaderRange(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) {
    auto v = ParseDecimal<uint32_t>(text);
    if (!v) return std::nullopt;
    return HeaderRange{*v, *v};
  }
  auto low = ParseDecimal<uint32_t>(text.substr(0, dash));
  auto high = ParseDecimal<uint32_t>(text.substr(dash + 1));
  if (!low || !high || *low > *high) return std::nullopt;
  return HeaderRange{*low, *high};
}

Result<std::vector<SignatureTag>> ParseSignature(std::string_view text) {
  std::vector<SignatureTag> out;
  size_t total = 0;
  while (!text.empty()) {
    if (text.front() != '<') return Error::New("a tag must start with \"<\"");
    const auto close = text.find('>');
    if (close == std::string_view::npos) return Error::New("a tag without \">\"");
    const std::string_view inner = text.substr(1, close - 1);
    text.remove_prefix(close + 1);
    const auto space = inner.find(' ');
    const std::string_view name = inner.substr(0, space);
    const std::string_view arg =
        space == std::string_view::npos ? std::string_view{} : inner.substr(space + 1);
    SignatureTag tag;
    if (name == "b") {
      if (arg.size() < 4 || arg.substr(0, 2) != "0x" || arg.size() % 2 != 0)
        return Error::New("tag <b> wants 0x and an even number of hex digits");
      tag.kind = SignatureTag::kBytes;
      for (size_t i = 2; i < arg.size(); i += 2) {
        const int hi = HexValue(arg[i]), lo = HexValue(arg[i + 1]);
        if (hi < 0 || lo < 0) return Error::New("tag <b> wants hex digits");
        tag.bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
      }
      total += tag.bytes.size();
    } else if (name == "r" || name == "rc" || name == "rd") {
      auto n = ParseDecimal<uint32_t>(arg);
      if (!n || *n == 0 || *n > kMaxDatagram)
        return Errorf("tag <%s> wants a count of 1 to %d", std::string(name),
                      static_cast<int>(kMaxDatagram));
      tag.kind = name == "r"    ? SignatureTag::kRandom
                 : name == "rc" ? SignatureTag::kRandomLetters
                                : SignatureTag::kRandomDigits;
      tag.count = *n;
      total += *n;
    } else if ((name == "t" || name == "c") && arg.empty()) {
      tag.kind = name == "t" ? SignatureTag::kTimestamp : SignatureTag::kCounter;
      total += 4;
    } else {
      return Errorf("unknown tag <%s>", std::string(name.substr(0, 8)));
    }
    out.push_back(std::move(tag));
  }
  if (total > kMaxDatagram) return Error::New("the tags make more than a datagram");
  return out;
}

Error CheckAmneziaSettings(const AmneziaSettings& s) {
  if (s.junk_min > s.junk_max)
    return Errorf("jmin %d is larger than jmax %d", static_cast<int64_t>(s.junk_min),
                  static_cast<int64_t>(s.junk_max));
  if (s.junk_max > kMaxDatagram)
    return Errorf("jmax beyond the largest datagram (%d)", static_cast<int>(kMaxDatagram));
  // Initiation and response are told apart by size as well: equal sizes would leave only the
  // header to sort them.
  if (s.padding[0] + kInitiationSize == s.padding[1] + kResponseSize)
    return Error::New("s1 + 56 = s2: initiation and response would have the same size");
  for (size_t i = 0; i < 4; ++i) {
    if (s.padding[i] > kMaxDatagram - kBaseSize[i])
      return Errorf("s%d makes messages larger than a datagram", static_cast<int>(i + 1));
    for (size_t j = i + 1; j < 4; ++j)
      if (Overlap(s.headers[i], s.headers[j]))
        return Errorf("h%d and h%d overlap", static_cast<int>(i + 1), static_cast<int>(j + 1));
  }
  return {};
}

Amnezia::Amnezia(AmneziaSettings settings, RandomSource random)
    : settings_(std::move(settings)), random_(std::move(random)) {}

uint32_t Amnezia::Draw(uint32_t low, uint32_t high) {
  if (low == high) return low;
  uint8_t b[4];
  random_(b);
  const uint32_t r = Load32Le(b);
  const uint64_t span = uint64_t(high) - low + 1;
  return static_cast<uint32_t>(low + r % span);
}

std::vector<std::vector<uint8_t>> Amnezia::Preamble(std::chrono::system_clock::time_point now) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& tags : settings_.signatures) {
    if (tags.empty()) continue;
    std::vector<uint8_t> datagram;
    ++signatures_sent_;
    for (const SignatureTag& tag : tags) {
      const size_t at = datagram.size();
      switch (tag.kind) {
        case SignatureTag::kBytes:
          datagram.insert(datagram.end(), tag.bytes.begin(), tag.bytes.end());
          break;
        case SignatureTag::kRandom:
        case SignatureTag::kRandomLetters:
        case SignatureTag::kRandomDigits: {
          datagram.resize(at + tag.count);
          std::span<uint8_t> part(datagram.data() + at, tag.count);
          random_(part);
          static constexpr std::string_view kLetters =
              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
          if (tag.kind == SignatureTag::kRandomLetters)
            for (auto& c : part)
              c = static_cast<uint8_t>(kLetters[c % kLetters.size()]);
          if (tag.kind == SignatureTag::kRandomDigits)
            for (auto& c : part)
              c = static_cast<uint8_t>('0' + c % 10);
          break;
        }
        case SignatureTag::kTimestamp:
          Store32Be(datagram,
                    static_cast<uint32_t>(
                        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch())
                            .count()));
          break;
        case SignatureTag::kCounter:
          // How many signature datagrams this engine has sent, this one included.
          Store32Be(datagram, signatures_sent_);
          break;
      }
    }
    out.push_back(std::move(datagram));
  }
  for (uint32_t i = 0; i < settings_.junk_count; ++i) {
    std::vector<uint8_t> junk(Draw(settings_.junk_min, settings_.junk_max));
    random_(junk);
    out.push_back(std::move(junk));
  }
  return out;
}

void Amnezia::StampHeader(MessageType type, std::span<uint8_t> message) {
  const HeaderRange& range = settings_.headers[type - 1];
  const uint32_t h = Draw(range.low, range.high);
  for (int i = 0; i < 4; ++i)
    message[i] = static_cast<uint8_t>(h >> (8 * i));
}

std::vector<uint8_t> Amnezia::Pad(MessageType type, std::span<const uint8_t> message) {
  const uint32_t padding = Padding(type);
  std::vector<uint8_t> out(padding + message.size());
  if (padding) random_(std::span(out).first(padding));
  std::copy(message.begin(), message.end(), out.begin() + padding);
  return out;
}

std::optional<Amnezia::Sorted> Amnezia::Sort(std::span<const uint8_t> d) const {
  for (uint8_t t = kInitiation; t <= kTransport; ++t) {
    const size_t padding = settings_.padding[t - 1];
    const size_t base = kBaseSize[t - 1];
    const bool fits = t == kTransport ? d.size() >= padding + base : d.size() == padding + base;
    if (!fits) continue;
    const uint32_t header = Load32Le(d.data() + padding);
    const HeaderRange& range = settings_.headers[t - 1];
    if (header < range.low || header > range.high) continue;
    return Sorted{static_cast<MessageType>(t), d.subspan(padding)};
  }
  return std::nullopt;
}

}  // namespace tarsel::transport::wireguard
