/*
 * Finds the records of one code in a protobuf list file, either by decoding the whole file or by
 * scanning it. GetGeoDataLoader picks the strategy by name. The scanning loader runs an
 * EntryScanner over the file, copies out the bytes of the first entry with the wanted code and
 * decodes only those. When the scan meets an unexpected layout, the loader starts again with
 * ReadAsset and a full decode. Neither loader holds state, so calls do not affect each other.
 */
#include "component/geodata/loader.h"

#include <fstream>
#include <sstream>

#include "common/unicode/lower.h"
#include "constant/path.h"
#include "log/log.h"

namespace tarsel::component::geodata {

namespace {

// Both sides are folded here, so callers may pass codes as the user wrote them: "CN" equals an
// entry stored as "cn".
bool SameCode(std::string_view a, std::string_view b) {
  return common::unicode::ToLower(a) == common::unicode::ToLower(b);
}

std::string AssetPath(const std::string& file) {
  return constant::GetPath().HomeDir() + "/" + file;
}

Result<std::string> ReadAsset(const std::string& file) {
  std::ifstream in(AssetPath(file), std::ios::binary);
  if (!in) {
    return Errorf("failed to open file: %s, base error: open %s: no such file or directory", file,
                  AssetPath(file));
  }
  std::ostringstream out;
  // An empty file gives an empty string here, not an error; what that means is left to the
  // decoder.
  out << in.rdbuf();
  return out.str();
}

Result<std::vector<router::Domain>> SiteFromList(std::string_view content,
                                                 const std::string& list) {
  auto sites = router::DecodeGeoSiteList(content);
  if (!sites) return sites.error();
  for (auto& site : *sites) {
    // The first entry with the code wins and later duplicates are ignored, as in
    // EntryScanner::Find. Moving is fine because the decoded list is local and dropped on return.
    if (SameCode(site.CountryCode, list)) return std::move(site.Domains);
  }
  return Errorf("list %s not found", list);
}

Result<std::vector<router::CIDR>> IPFromList(std::string_view content, const std::string& code) {
  auto entries = router::DecodeGeoIPList(content);
  if (!entries) return entries.error();
  for (auto& entry : *entries) {
    if (SameCode(entry.CountryCode, code)) return std::move(entry.Cidrs);
  }
  return Errorf("country %s not found", code);
}

class StandardLoader final : public LoaderImplementation {
 public:
  Result<std::vector<router::Domain>> LoadSiteByPath(const std::string& file,
                                                     const std::string& list) override {
    auto content = ReadAsset(file);
    if (!content) return content.error();
    return SiteFromList(*content, list);
  }
  Result<std::vector<router::Domain>> LoadSiteByBytes(std::string_view content,
                                                      const std::string& list) override {
    return SiteFromList(content, list);
  }
  Result<std::vector<router::CIDR>> LoadIPByPath(const std::string& file,
                                                 const std::string& code) override {
    auto content = ReadAsset(file);
    if (!content) return content.error();
    return IPFromList(*content, code);
  }
  Result<std::vector<router::CIDR>> LoadIPByBytes(std::string_view content,
                                                  const std::string& code) override {
    return IPFromList(content, code);
  }
};

// The scan's outcomes besides an entry: the code is not in the file, or the file does not have
// the expected shape (then the whole file is decoded instead).
enum class ScanError { None, NotFound, Shape, Open };

// Reads a list file entry by entry through a 16 KiB buffer, skipping unwanted entries by
// moving the file position.
class EntryScanner {
 public:
  // Seeks to the end once to learn the size, then back to the start. Later length checks rely on
  // size_, so it must be set before the first read.
  explicit EntryScanner(const std::string& path) : in_(path, std::ios::binary) {
    if (in_) {
      in_.seekg(0, std::ios::end);
      size_ = static_cast<uint64_t>(in_.tellg());
      in_.seekg(0);
    }
  }
  bool Open() const { return static_cast<bool>(in_); }

  // The encoded entry whose code equals `code`.
  ScanError Find(std::string_view code, std::string& entry) {
    for (;;) {
      int first = Byte();
      // Running out of bytes exactly between two entries is the normal end of the list. Running
      // out anywhere later in the loop is reported as Shape.
      if (first < 0) return ScanError::NotFound;
      // 0x0a is the protobuf tag of field 1 with a length-delimited value: (1 << 3) | 2 = 10. It
      // is expected twice, before each entry in the list and before the code inside the entry; an
      // entry that starts with another field is left to the full decoder.
      if (first != 0x0a) return ScanError::Shape;
      uint64_t length = 0;
      std::string ignored;
      if (!Varint(length, ignored)) return ScanError::Shape;
      if (Byte() != 0x0a) return ScanError::Shape;
      uint64_t code_length = 0;
      std::string code_varint;
      if (!Varint(code_length, code_varint)) return ScanError::Shape;
      // Bytes of the entry up to the end of its code: tag, length varint and code. For "cn" that
      // is 1 + 1 + 2 = 4, so an entry of length 30 has 26 bytes left to read or skip.
      const uint64_t head = 1 + code_varint.size() + code_length;
      // Lengths are bounded by the bytes left, so a damaged file never allocates more.
      if (length < head || length - 1 - code_varint.size() > Left()) return ScanError::Shape;
      std::string entry_code;
      if (!Read(code_length, entry_code)) return ScanError::Shape;
      if (SameCode(entry_code, code)) {
        // The decoder needs the complete message, so the tag, the varint and the code already
        // consumed are put back in front of the rest. The varint is kept as its raw bytes rather
        // than encoded again.
        entry = "\x0a" + code_varint + entry_code;
        std::string rest;
        if (!Read(length - head, rest)) return ScanError::Shape;
        entry += rest;
        return ScanError::None;
      }
      if (!Skip(length - head)) return ScanError::Shape;
    }
  }

 private:
  uint64_t Left() const { return size_ - consumed_; }
  // Refills only once the buffered bytes are used up, since a refill overwrites them. The last
  // block is cut to the count really read; false means that nothing more came.
  bool Fill() {
    if (pos_ < buf_.size()) return true;
    buf_.resize(16384);
    in_.read(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.resize(static_cast<size_t>(in_.gcount()));
    pos_ = 0;
    return !buf_.empty();
  }
  int Byte() {
    if (!Fill()) return -1;
    ++consumed_;
    return static_cast<uint8_t>(buf_[pos_++]);
  }
  // Seven bits per byte, lowest group first, until a byte below 0x80: ac 02 gives 0x2c + (2 << 7)
  // = 300. A number still unfinished after ten bytes is refused. The bytes are also appended to
  // `raw`.
  bool Varint(uint64_t& v, std::string& raw) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const int b = Byte();
      if (b < 0) return false;
      raw.push_back(static_cast<char>(b));
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (b < 0x80) return true;
    }
    return false;
  }
  bool Read(uint64_t n, std::string& out) {
    // Must come before the reserve, because n comes from the file.
    if (n > Left()) return false;
    out.reserve(n);
    while (n > 0) {
      if (!Fill()) return false;
      const size_t take = std::min<uint64_t>(n, buf_.size() - pos_);
      out.append(buf_, pos_, take);
      pos_ += take;
      consumed_ += take;
      n -= take;
    }
    return true;
  }
  bool Skip(uint64_t n) {
    if (n > Left()) return false;
    const uint64_t buffered = buf_.size() - pos_;
    if (n <= buffered) {
      pos_ += n;
    } else {
      // A short last block leaves the end and fail bits set, and a seek on a failed stream does
      // nothing, so they are cleared first.
      in_.clear();
      // The stream already stands behind the buffered bytes, so only the remainder is sought. With
      // 16384 bytes buffered, 100 of them used and n = 20000, that is 20000 - 16284 = 3716.
      in_.seekg(static_cast<std::streamoff>(n - buffered), std::ios::cur);
      buf_.clear();
      pos_ = 0;
      if (!in_) return false;
    }
    consumed_ += n;
    return true;
  }

  std::ifstream in_;
  uint64_t size_ = 0;
  // Counts bytes handed out or skipped, not bytes read into buf_. Each path that moves forward
  // must add to it, or Left() gives a wrong bound.
  uint64_t consumed_ = 0;
  std::string buf_;
  size_t pos_ = 0;
};

// Both path methods share LoadByPath and differ in the decoders, the error words and the member
// that holds the records.
class MemConservativeLoader final : public LoaderImplementation {
 public:
  Result<std::vector<router::Domain>> LoadSiteByPath(const std::string& file,
                                                     const std::string& list) override {
    return LoadByPath(file, list, "geosite", "list", router::DecodeGeoSite,
                      router::DecodeGeoSiteList, &router::GeoSite::Domains);
  }
  Result<std::vector<router::Domain>> LoadSiteByBytes(std::string_view,
                                                      const std::string&) override {
    return Error::New("memConservative do not support LoadSiteByBytes");
  }
  Result<std::vector<router::CIDR>> LoadIPByPath(const std::string& file,
                                                 const std::string& code) override {
    return LoadByPath(file, code, "geoip", "country code", router::DecodeGeoIP,
                      router::DecodeGeoIPList, &router::GeoIP::Cidrs);
  }
  Result<std::vector<router::CIDR>> LoadIPByBytes(std::string_view, const std::string&) override {
    return Error::New("memConservative do not support LoadIPByBytes");
  }

 private:
  // The items of the entry of `code` (`what` names a code in the errors), found by a scan; a
  // file the scan cannot read (`kind` in the warning) is decoded whole instead.
  template <class Entry, class Item>
  static Result<std::vector<Item>> LoadByPath(
      const std::string& file, const std::string& code, const char* kind, const char* what,
      Result<Entry> (*decode)(std::string_view),
      Result<std::vector<Entry>> (*decode_list)(std::string_view),
      std::vector<Item> Entry::*items) {
    std::string entry;
    switch (Scan(file, code, entry)) {
      case ScanError::None: {
        auto found = decode(entry);
        // A found entry that does not decode is a final error; the whole file is not tried.
        if (!found) return Wrap(file, found.error());
        return std::move((*found).*items);
      }
      // Also final: the scan walked the list to its end, so a full decode is not attempted.
      case ScanError::NotFound:
        return Wrap(file, Errorf("%s %s%s%s", what, code, " not found in ", file));
      case ScanError::Open:
        return Errorf("failed to open file: %s, base error: open %s: no such file or directory",
                      AssetPath(file), AssetPath(file));
      case ScanError::Shape:
        break;
    }
    log::Warnln("failed to decode %s file: %s%s", kind, file,
                ", fallback to the original ReadFile method");
    auto content = ReadAsset(file);
    if (!content) return content.error();
    auto entries = decode_list(*content);
    if (!entries) return Wrap(file, entries.error());
    for (auto& e : *entries) {
      if (SameCode(e.CountryCode, code)) return std::move(e.*items);
    }
    return Wrap(file, Errorf("%s %s%s%s", what, code, " not found in ", file));
  }

  // The scanner and its stream are gone on return, before a fallback reopens the file; `entry` is
  // a separate copy.
  static ScanError Scan(const std::string& file, const std::string& code, std::string& entry) {
    EntryScanner scanner(AssetPath(file));
    if (!scanner.Open()) return ScanError::Open;
    return scanner.Find(code, entry);
  }
  static Error Wrap(const std::string& file, const Error& err) {
    return Errorf("failed to decode geodata file: %s, base error: %s", file, err.text());
  }
};

}  // namespace

// Names match exactly, with case, and each call makes a new object owned by the caller.
Result<std::unique_ptr<LoaderImplementation>> GetGeoDataLoader(const std::string& name) {
  if (name == "standard") return std::unique_ptr<LoaderImplementation>(new StandardLoader());
  if (name == "memconservative") {
    return std::unique_ptr<LoaderImplementation>(new MemConservativeLoader());
  }
  return Errorf("unable to locate GeoData loader %s", name);
}

}  // namespace tarsel::component::geodata
