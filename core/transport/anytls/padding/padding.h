#pragma once
// The padding scheme: a short key=value text shared by client and server that says how many
// bytes each of a session's first writes carries. "stop" is the first write number that is no
// longer padded; line n lists the record sizes of write n as items "a-b" (a size drawn from
// [a, b), exactly a when a equals b) and "c" (stop here when nothing is left to send). Line 0
// is the authentication message: its first size is the length of the padding after the
// password digest.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transport/anytls/util/string_map.h"

namespace tarsel::transport::anytls::padding {

// A check mark in a size list.
inline constexpr int kCheckMark = -1;

// The authentication message is built in a 16384-byte block after a 32-byte digest and a
// 2-byte length: a line 0 asking for more padding than fits is refused.
inline constexpr int64_t kMaxAuthPadding = 16350;

// The scheme every client starts with and a server uses when none is configured.
extern const std::string_view kDefaultScheme;

// Lower-case hexadecimal MD5 of a text: how a scheme is identified.
std::string Md5Hex(std::string_view text);

class PaddingFactory {
 public:
  // None when the text is not a valid scheme: empty, no integer "stop", or a line 0 whose
  // first size can exceed kMaxAuthPadding.
  static std::shared_ptr<const PaddingFactory> New(std::string_view raw_scheme);

  // The record sizes of write `packet` (kCheckMark for "c"), drawn anew on every call; empty
  // when the scheme has no line for it.
  std::vector<int> GenerateRecordPayloadSizes(uint32_t packet) const;

  // The padding length of the authentication message: the first size of line 0, or 0.
  uint16_t AuthPaddingLength() const;

  const std::string& RawScheme() const { return raw_; }
  // Lower-case hexadecimal MD5 of the text.
  const std::string& Md5() const { return md5_; }
  uint32_t Stop() const { return stop_; }

 private:
  PaddingFactory() = default;

  util::StringMap scheme_;
  std::string raw_;
  uint32_t stop_ = 0;
  std::string md5_;
};

using FactoryPtr = std::shared_ptr<const PaddingFactory>;

// The scheme in force for one client or one server listener, shared by all its sessions and
// replaced whole.
class Scheme {
 public:
  // Starts with the default scheme.
  Scheme();
  FactoryPtr Load() const { return current_.load(); }
  // Installs the text when it is a valid scheme; false (and the old one stays) otherwise.
  bool UpdatePaddingScheme(std::string_view raw_scheme);

 private:
  std::atomic<FactoryPtr> current_;
};

}  // namespace tarsel::transport::anytls::padding
