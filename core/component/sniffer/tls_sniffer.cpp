/*
 * Finds the server name in the first bytes of a TLS stream without waiting for more than it needs.
 * SniffTLS walks the records, joins their payloads and runs ReadClientHello again from the start
 * after each record. Results have three forms: a host, a refusal with need 0, or a need that says
 * how many bytes must be there before another try. ReadClientHello counts its need in handshake
 * bytes, and SniffTLS turns that into a position in the stream.
 */
#include "component/sniffer/tls_sniffer.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace tarsel::component::sniffer {
namespace {

constexpr uint8_t kHandshake = 22;
constexpr uint8_t kClientHello = 1;
constexpr int64_t kMaxRecordPayload = 16384;

// Does no bounds check, so callers must first make sure that at + 1 lies inside d.
int64_t Be16(std::span<const uint8_t> d, int64_t at) {
  return (int64_t{d[at]} << 8) | d[at + 1];
}

}  // namespace

SniffResult ReadClientHello(std::span<const uint8_t> data) {
  if (data.empty()) return NeedAtLeastData(1);
  if (data[0] != kClientHello) return SniffFailed(ErrNotClientHello);
  if (data.size() < 4) return NeedAtLeastData(4);
  // e is where the message claims to end, and len is how much of it is present; bytes after the
  // message are ignored.
  const int64_t e = ((int64_t{data[1]} << 16) | (int64_t{data[2]} << 8) | data[3]) + 4;
  const int64_t len = std::min<int64_t>(static_cast<int64_t>(data.size()), e);

  // Every field position is checked against the message's end first, then against the bytes
  // present, so a lying length is refused rather than waited for.
  auto check = [&](int64_t p) -> std::optional<SniffResult> {
    if (p > e) return SniffFailed(ErrNotClientHello);
    if (len < p) return NeedAtLeastData(p);
    return std::nullopt;
  };

  // 39 = 4 bytes of message header, 2 of version, 32 of random and 1 for the session ID length at
  // index 38.
  if (auto r = check(39)) return *r;
  const int64_t s = data[38];
  if (s > 32) return SniffFailed(ErrNotClientHello);
  if (auto r = check(39 + s)) return *r;
  if (auto r = check(41 + s)) return *r;
  const int64_t c = Be16(data, 39 + s);
  if (c % 2 != 0) return SniffFailed(ErrNotClientHello);
  if (auto r = check(41 + s + c)) return *r;
  if (auto r = check(42 + s + c)) return *r;
  const int64_t m = data[41 + s + c];
  if (auto r = check(42 + s + c + m)) return *r;
  // A hello may legally stop after the compression methods, but without extensions it has no name.
  if (42 + s + c + m == e) return SniffFailed(ErrNotClientHello);
  if (auto r = check(44 + s + c + m)) return *r;
  const int64_t x = Be16(data, 42 + s + c + m);
  if (44 + s + c + m + x != e) return SniffFailed(ErrNotClientHello);

  int64_t pos = 44 + s + c + m;
  while (pos < e) {
    if (pos + 4 > e) return SniffFailed(ErrNotClientHello);
    if (len < pos + 4) return NeedAtLeastData(pos + 4);
    const int64_t type = Be16(data, pos);
    const int64_t end = pos + 4 + Be16(data, pos + 2);
    if (end > e) return SniffFailed(ErrNotClientHello);
    if (type != 0) {
      // The last extension is not server_name, so no name can follow and there is no point in
      // waiting for its body.
      if (end == e) return SniffFailed(ErrNotTLSHeader);
      if (len < end) return NeedAtLeastData(end);
      pos = end;
      continue;
    }
    if (end - pos - 4 < 2) return SniffFailed(ErrNotClientHello);
    if (auto r = check(pos + 6)) return *r;
    if (pos + 6 + Be16(data, pos + 4) != end) return SniffFailed(ErrNotClientHello);
    for (int64_t q = pos + 6; q < end;) {
      if (auto r = check(q + 3)) return *r;
      // If fewer than 3 bytes of the list remain, this may read into the next extension, but
      // name_end then exceeds end and is refused below.
      const int64_t name_end = q + 3 + Be16(data, q + 1);
      if (name_end > end) return SniffFailed(ErrNotClientHello);
      if (len < name_end) return NeedAtLeastData(name_end);
      if (data[q] != 0) {
        q = name_end;
        continue;
      }
      std::string name(data.begin() + q + 3, data.begin() + name_end);
      // back() on an empty string is undefined, hence the test before it.
      if (!name.empty() && name.back() == '.') return SniffFailed(ErrNotClientHello);
      return SniffedHost(std::move(name));
    }
    pos = end;
  }
  // Reached when the extension block is empty or a final server_name extension has no entry of
  // type 0.
  return SniffFailed(ErrNotTLSHeader);
}

SniffResult SniffTLS(std::span<const uint8_t> data) {
  const int64_t size = static_cast<int64_t>(data.size());
  std::span<const uint8_t> handshake;  // the first record's payload, in place
  std::vector<uint8_t> joined;         // used once a second record follows
  int64_t a = 0;
  for (;;) {
    if (size - a < 5) return NeedAtLeastData(a + 5);
    if (data[a] != kHandshake || data[a + 1] != 3) return SniffFailed(ErrNotTLSHeader);
    const int64_t payload = Be16(data, a + 3);
    if (payload > kMaxRecordPayload) return SniffFailed(ErrNotTLSHeader);
    if (payload == 0) return SniffFailed(ErrNotClientHello);
    const int64_t rec_end = a + 5 + payload;
    const int64_t present = std::min(size, rec_end);
    auto piece = data.subspan(a + 5, present - a - 5);
    if (a == 0) {
      handshake = piece;
    } else {
      // Empty records were refused above, so an empty joined means that nothing has been copied
      // yet.
      if (joined.empty()) joined.assign(handshake.begin(), handshake.end());
      joined.insert(joined.end(), piece.begin(), piece.end());
      // The insert may have reallocated joined, so the view must be renewed.
      handshake = joined;
    }
    SniffResult r = ReadClientHello(handshake);
    if (r.need == 0) return r;
    const int64_t h = static_cast<int64_t>(handshake.size());
    if (present < rec_end) {
      // Capped at the record's end, because a new header comes next. With 20 payload bytes
      // announced, 4 present and 39 wanted, the answer is 9 + min(35, 16) = 25.
      return NeedAtLeastData(present +
                             std::min(std::max<int64_t>(r.need - h, 1), rec_end - present));
    }
    a = rec_end;
  }
}

}  // namespace tarsel::component::sniffer
