#include "transport/vless/encryption/padding.h"

#include <openssl/rand.h>

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string>

#include "common/utils/text.h"

namespace tarsel::transport::vless::encryption {
namespace conn = common::net::conn;

namespace {

constexpr int64_t kMaxTotalPadding = 65553;  // the block carries total - 18 in 16 bits

Error ParsePaddingNumber(std::string_view part, int64_t& out) {
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
  if (ec == std::errc::result_out_of_range)
    return Errorf("parsing %q: value out of range", std::string(part));
  if (ec != std::errc() || end != part.data() + part.size())
    return Errorf("parsing %q: invalid syntax", std::string(part));
  return {};
}

uint64_t RandomUint64() {
  uint64_t v = 0;
  if (RAND_bytes(reinterpret_cast<uint8_t*>(&v), sizeof v) != 1) std::abort();
  return v;
}

int64_t DrawEntry(const PaddingEntry& e) {
  if (e.probability < RandBetween(0, 100)) return 0;
  return RandBetween(e.min, e.max);
}

}  // namespace

Error ParsePadding(std::string_view text, PaddingParams& params) {
  if (text.empty()) return {};
  int64_t sum = 0;
  const auto items = common::utils::SplitAll(text, ".");
  for (size_t i = 0; i < items.size(); ++i) {
    const auto parts = common::utils::SplitAll(items[i], "-");
    if (parts.size() < 3 || parts[0].empty() || parts[1].empty() || parts[2].empty())
      return Error::New("invalid padding lenth/gap parameter: " + std::string(items[i]));
    PaddingEntry e;
    if (Error err = ParsePaddingNumber(parts[0], e.probability)) return err;
    if (Error err = ParsePaddingNumber(parts[1], e.min)) return err;
    if (Error err = ParsePaddingNumber(parts[2], e.max)) return err;
    if (i == 0 && (e.probability < 100 || e.min < kMinPaddingLength || e.max < kMinPaddingLength))
      return Error::New("first padding length must not be smaller than 35");
    if (i % 2 == 0) {
      params.lengths.push_back(e);
      // Checked as it grows, so that no sum of huge items can overflow.
      sum += std::max(e.min, e.max);
      if (sum > kMaxTotalPadding)
        return Error::New("total padding length must not be larger than 65553");
    } else {
      params.gaps.push_back(e);
    }
  }
  return {};
}

PaddingDraw CreatPadding(const PaddingParams& params) {
  static const PaddingParams kDefaults{{{100, 111, 1111}, {50, 0, 3333}}, {{75, 0, 111}}};
  const PaddingParams& p = params.lengths.empty() ? kDefaults : params;
  PaddingDraw draw;
  for (const PaddingEntry& e : p.lengths) {
    draw.lengths.push_back(DrawEntry(e));
    draw.total += draw.lengths.back();
  }
  for (const PaddingEntry& e : p.gaps)
    draw.gaps_ms.push_back(DrawEntry(e));
  return draw;
}

int64_t RandBetween(int64_t a, int64_t b) {
  if (a == b) return a;
  const int64_t low = std::min(a, b);
  const uint64_t span = static_cast<uint64_t>(std::max(a, b)) - static_cast<uint64_t>(low);
  // The spans here are small next to 2^64, so the modulo's bias is far below anything visible.
  return low + static_cast<int64_t>(RandomUint64() % span);
}

void SealPaddingBlock(CounterAead& aead, int64_t total, uint8_t* out) {
  const auto rest = static_cast<size_t>(total - 18);
  const uint8_t length[2] = {static_cast<uint8_t>(rest >> 8), static_cast<uint8_t>(rest)};
  aead.Seal(out, length);
  uint8_t* body = out + 18;
  std::fill_n(body, rest - kTagSize, uint8_t{0});
  aead.Seal(body, {body, rest - kTagSize});
}

conn::Task<Error> PacedWrite(conn::Conn& c, std::span<const uint8_t> message,
                             const PaddingDraw& draw) {
  const size_t front = message.size() - static_cast<size_t>(draw.total);
  for (size_t k = 0; k < draw.lengths.size(); ++k) {
    size_t piece = static_cast<size_t>(draw.lengths[k]) + (k == 0 ? front : 0);
    piece = std::min(piece, message.size());
    if (piece > 0) {
      conn::IoResult r = co_await c.Write(message.first(piece));
      if (r.err) co_return r.err;
      message = message.subspan(piece);
    }
    if (k < draw.gaps_ms.size() && draw.gaps_ms[k] > 0) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
      timer.expires_after(std::chrono::milliseconds(draw.gaps_ms[k]));
      boost::system::error_code ec;
      co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
  }
  co_return Error{};
}

}  // namespace tarsel::transport::vless::encryption
