/*
 * Cuts a byte stream into lines, bounds their length and stores them as UTF-8. Reads may end
 * anywhere, so the unfinished line is carried from one read to the next and decoded only once it
 * is complete; a character split between two reads is therefore whole again by then.
 */
#include "helper/service/core_stderr_reader.h"

#include <array>

namespace helper::service {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one; `bad` is set
// to the length of the maximal invalid prefix to replace.
std::size_t ValidSequence(std::string_view s, std::size_t& bad) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t len;
  // Bounds for the second byte only, narrowed after some lead bytes: 0xA0 after E0 and 0x90 after
  // F0 refuse overlong forms, 0x9F after ED refuses surrogates, and 0x8F after F4 stops at
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= s.size()) return 0;
    unsigned char b = byte(i);
    unsigned char min = i == 1 ? lo : 0x80;
    unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    // Grows with each accepted byte: for E4 B8 'x' it reaches 2 before 'x' fails, so one
    // replacement covers two bytes and 'x' is decoded next.
    bad = i + 1;
  }
  return len;
}

}  // namespace

std::string DecodeUtf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t bad = 1;
    std::size_t n = ValidSequence(bytes, bad);
    if (n > 0) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    } else {
      out.append(kReplacement);
      bytes.remove_prefix(std::min(bad, bytes.size()));
    }
  }
  return out;
}

void CoreStderrReader(std::unique_ptr<platform::process::ByteSource> source,
                      std::shared_ptr<CoreLogBuffer> logs) {
  std::array<char, 8192> buffer;
  std::string line;
  bool truncated = false;
  auto emit = [&](bool ended_with_newline) {
    // In a truncated line the last kept byte is not the one before the newline, so a '\r' there
    // belongs to the text.
    if (ended_with_newline && !truncated && !line.empty() && line.back() == '\r') line.pop_back();
    logs->AppendCoreLog(DecodeUtf8Lossy(line));
    line.clear();
    truncated = false;
  };
  for (;;) {
    platform::process::ReadResult r = source->Read(buffer);
    if (r.error) return;
    if (r.size == 0) break;
    std::string_view chunk(buffer.data(), r.size);
    while (!chunk.empty()) {
      std::size_t newline = chunk.find('\n');
      std::string_view part = chunk.substr(0, newline);
      // Cannot wrap around, since no append takes the line past the limit; once the line is full,
      // room is 0 and the rest is skipped.
      std::size_t room = kMaxCoreLogLine - line.size();
      if (part.size() > room) truncated = true;
      line.append(part.substr(0, room));
      if (newline == std::string_view::npos) break;
      emit(true);
      chunk.remove_prefix(newline + 1);
    }
  }
  if (!line.empty() || truncated) emit(false);
}

}  // namespace helper::service
