#include "component/sniffer/http_sniffer.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <cctype>

#include <boost/asio/ip/address.hpp>

#include "common/utils/text.h"
#include "constant/metadata.h"

namespace tarsel::component::sniffer {
namespace http_detail {
namespace {

using common::utils::EqualFold;
using common::utils::TrimSpace;

constexpr std::array<std::string_view, 9> kMethods{"GET",     "POST",    "HEAD",  "PUT",  "DELETE",
                                                   "OPTIONS", "CONNECT", "PATCH", "TRACE"};
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

constexpr uint8_t kFrameHeaders = 1;
constexpr uint8_t kFrameSettings = 4;
constexpr uint8_t kFrameContinuation = 9;
constexpr uint8_t kFlagAck = 0x1;
constexpr uint8_t kFlagEndHeaders = 0x4;
constexpr uint8_t kFlagPadded = 0x8;
constexpr uint8_t kFlagPriority = 0x20;
constexpr int64_t kMaxFrame = 16384;

bool IsMethod(std::string_view word) {
  return std::any_of(kMethods.begin(), kMethods.end(),
                     [&](std::string_view m) { return EqualFold(word, m); });
}

bool IsIP(const std::string& text) {
  boost::system::error_code ec;
  std::string_view v = text;
  if (size_t zone = v.find('%'); zone != std::string_view::npos && v.find(':') < zone) {
    v = v.substr(0, zone);
    boost::asio::ip::make_address_v6(std::string(v), ec);
    return !ec;
  }
  boost::asio::ip::make_address(text, ec);
  return !ec;
}

// One HPACK inflater for one sniff call; records the request's two host fields.
class HeaderBlockDecoder {
 public:
  HeaderBlockDecoder() {
    if (nghttp2_hd_inflate_new(&inflater_) != 0) inflater_ = nullptr;
  }
  ~HeaderBlockDecoder() {
    if (inflater_) nghttp2_hd_inflate_del(inflater_);
  }
  HeaderBlockDecoder(const HeaderBlockDecoder&) = delete;
  HeaderBlockDecoder& operator=(const HeaderBlockDecoder&) = delete;

  // Decodes one piece of a header block; a partial field waits for the next piece.
  void Feed(std::span<const uint8_t> piece) {
    if (failed_ || !inflater_) {
      failed_ = true;
      return;
    }
    const uint8_t* in = piece.data();
    size_t left = piece.size();
    for (;;) {
      nghttp2_nv nv;
      int flags = 0;
      ssize_t used = nghttp2_hd_inflate_hd2(inflater_, &nv, &flags, in, left, 0);
      if (used < 0) {
        failed_ = true;
        return;
      }
      in += used;
      left -= static_cast<size_t>(used);
      if (flags & NGHTTP2_HD_INFLATE_EMIT) {
        std::string_view name(reinterpret_cast<const char*>(nv.name), nv.namelen);
        std::string value(reinterpret_cast<const char*>(nv.value), nv.valuelen);
        if (name == ":authority") authority = std::move(value);
        if (name == "host") host = std::move(value);
        continue;
      }
      if (left == 0 || used == 0) return;
    }
  }
  bool failed() const { return failed_; }

  std::string authority;
  std::string host;

 private:
  nghttp2_hd_inflater* inflater_ = nullptr;
  bool failed_ = false;
};

}  // namespace

bool isHTTPMethodPrefix(std::string_view data) {
  return std::any_of(kMethods.begin(), kMethods.end(), [&](std::string_view m) {
    return m.size() >= data.size() && EqualFold(data, m.substr(0, data.size()));
  });
}

SniffResult parseHost(std::string_view text) {
  if (text.empty()) return SniffFailed(ErrNoClue);
  std::string host;
  std::string port;
  if (constant::SplitHostPort(text, host, port)) host = std::string(text);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  while (!host.empty() && host.back() == '.')
    host.pop_back();
  for (char& c : host)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host.empty()) return SniffFailed(ErrNoClue);
  if (IsIP(host)) return SniffFailed(ErrHostIsIP);
  return SniffedHost(std::move(host));
}

SniffResult parseHeaderHostH1(std::string_view data) {
  const int64_t size = static_cast<int64_t>(data.size());
  for (size_t at = 0;;) {
    size_t crlf = data.find("\r\n", at);
    if (crlf == std::string_view::npos) return NeedAtLeastData(size + 1);
    std::string_view line = data.substr(at, crlf - at);
    if (line.empty()) return SniffFailed(ErrNoClue);
    if (size_t colon = line.find(':');
        colon != std::string_view::npos && EqualFold(line.substr(0, colon), "host")) {
      return parseHost(TrimSpace(line.substr(colon + 1)));
    }
    at = crlf + 2;
  }
}

SniffResult sniffHTTP1(std::string_view data) {
  const int64_t size = static_cast<int64_t>(data.size());
  size_t space = data.find(' ');
  if (space == std::string_view::npos) {
    return isHTTPMethodPrefix(data) ? NeedAtLeastData(size + 1) : SniffFailed(ErrNotHTTP);
  }
  if (!IsMethod(data.substr(0, space))) return SniffFailed(ErrNotHTTP);
  size_t crlf = data.find("\r\n");
  if (crlf == std::string_view::npos) return NeedAtLeastData(size + 1);
  std::string_view line = data.substr(0, crlf);
  if (line.size() < 14) return SniffFailed(ErrNoClue);
  size_t first = line.find(' ');
  size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return SniffFailed(ErrNoClue);
  std::string_view target = line.substr(first + 1, second - first - 1);
  if (target.empty()) return SniffFailed(ErrNoClue);
  if (target[0] == '*' || target[0] == '/') return parseHeaderHostH1(data);

  if (size_t scheme = target.find("://"); scheme != std::string_view::npos) {
    target = target.substr(scheme + 3);
  }
  target = target.substr(0, target.find_first_of("/?#"));
  if (size_t at = target.find('@'); at != std::string_view::npos) target = target.substr(at + 1);
  SniffResult r = parseHost(target);
  if (!r.err) return r;
  return parseHeaderHostH1(data);
}

SniffResult sniffHTTP2(std::span<const uint8_t> data) {
  const int64_t size = static_cast<int64_t>(data.size());
  const SniffResult fail = SniffFailed(ErrNoClue);
  HeaderBlockDecoder decoder;
  int64_t pos = static_cast<int64_t>(kPreface.size());
  uint32_t open_stream = 0;  // stream whose header block is open; 0: none
  for (;;) {
    const int64_t rest = size - pos;
    if (rest < 9) return NeedAtLeastData(pos + 9);
    const uint8_t* h = data.data() + pos;
    const int64_t length = (int64_t{h[0]} << 16) | (int64_t{h[1]} << 8) | h[2];
    const uint8_t type = h[3];
    const uint8_t flags = h[4];
    const uint32_t stream =
        ((uint32_t{h[5]} << 24) | (uint32_t{h[6]} << 16) | (uint32_t{h[7]} << 8) | h[8]) &
        0x7fffffffu;
    const int64_t avail = rest - 9;
    const int64_t payload = pos + 9;

    if (pos == static_cast<int64_t>(kPreface.size()) &&
        (type != kFrameSettings || (flags & kFlagAck))) {
      return fail;
    }
    if (length > kMaxFrame) return fail;
    if (type == kFrameSettings) {
      if (stream != 0) return fail;
      if ((flags & kFlagAck) ? length != 0 : length % 6 != 0) return fail;
    }
    if (open_stream == 0) {
      if (type == kFrameContinuation) return fail;
      if (type == kFrameHeaders && stream == 0) return fail;
    } else if (type != kFrameContinuation || stream != open_stream) {
      return fail;
    }
    if (open_stream == 0 && type != kFrameHeaders) {
      if (avail < length) return NeedAtLeastData(payload + length);
      pos = payload + length;
      continue;
    }

    int64_t start = 0;
    int64_t end = length;
    if (type == kFrameHeaders) {
      if (flags & kFlagPadded) {
        if (length == 0) return fail;
        if (avail == 0) return NeedAtLeastData(pos + 10);
        const int64_t pad = data[payload];
        if (pad >= length) return fail;
        start = 1;
        end = length - pad;
      }
      if (flags & kFlagPriority) {
        if (end - start < 5) return fail;
        start += 5;
      }
    }
    const int64_t stop = std::min(end, avail);
    if (start < stop) {
      decoder.Feed(data.subspan(payload + start, stop - start));
      if (!decoder.authority.empty()) return parseHost(decoder.authority);
      if (!decoder.host.empty()) return parseHost(decoder.host);
      if (decoder.failed()) return fail;
    }
    if ((flags & kFlagEndHeaders) && (start == end || stop == end)) return fail;
    if (avail < length) {
      if (stop == end) return NeedAtLeastData(payload + length);
      if (start <= avail) return NeedAtLeastData(size + 1);
      return NeedAtLeastData(payload + start + 1);
    }
    pos = payload + length;
    open_stream = stream;
  }
}

}  // namespace http_detail

SniffResult HTTPSniffer::SniffData(std::span<const uint8_t> data) const {
  using namespace http_detail;
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (text.size() < kPreface.size()) {
    if (kPreface.substr(0, text.size()) == text) {
      return NeedAtLeastData(static_cast<int64_t>(text.size()) + 1);
    }
    return sniffHTTP1(text);
  }
  if (text.substr(0, kPreface.size()) == kPreface) return sniffHTTP2(data);
  return sniffHTTP1(text);
}

}  // namespace tarsel::component::sniffer
