#include "transport/ssh/host_key.h"

#include <optional>
#include <span>

#include "common/convert/base64.h"

namespace tarsel::transport::ssh {

namespace {

const Error kBadWireKey = Error::New("ssh: invalid public key encoding");
const Error kNoAuthorizedKey = Error::New("ssh: no key found");

// Reads the SSH "string" fields (uint32 length, bytes) of a wire-form key.
class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> data) : data_(data) {}
  std::optional<std::span<const uint8_t>> String() {
    if (data_.size() < 4) return std::nullopt;
    const size_t n =
        size_t(data_[0]) << 24 | size_t(data_[1]) << 16 | size_t(data_[2]) << 8 | size_t(data_[3]);
    if (data_.size() - 4 < n) return std::nullopt;
    auto out = data_.subspan(4, n);
    data_ = data_.subspan(4 + n);
    return out;
  }
  bool Done() const { return data_.empty(); }

 private:
  std::span<const uint8_t> data_;
};

std::string_view AsText(std::span<const uint8_t> s) {
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

// How many "string" fields follow the type name, and what the fields must hold.
bool CheckLayout(std::string_view type, WireReader& r) {
  auto field = [&r]() { return r.String(); };
  if (type == "ssh-ed25519") {
    auto k = field();
    return k && k->size() == 32 && r.Done();
  }
  if (type == "ssh-rsa") {
    auto e = field(), n = field();
    return e && n && !e->empty() && !n->empty() && r.Done();
  }
  if (type == "ssh-dss") {
    for (int i = 0; i < 4; ++i)
      if (!field()) return false;
    return r.Done();
  }
  if (type.starts_with("ecdsa-sha2-")) {
    auto curve = field(), point = field();
    return curve && point && AsText(*curve) == type.substr(11) && !point->empty() && r.Done();
  }
  if (type == "sk-ssh-ed25519@openssh.com") {
    auto k = field(), app = field();
    return k && k->size() == 32 && app && r.Done();
  }
  if (type == "sk-ecdsa-sha2-nistp256@openssh.com") {
    auto curve = field(), point = field(), app = field();
    return curve && AsText(*curve) == "nistp256" && point && app && r.Done();
  }
  return false;
}

}  // namespace

Result<std::string> ParseWireKey(std::span<const uint8_t> wire) {
  WireReader r(wire);
  auto type = r.String();
  if (!type) return kBadWireKey;
  std::string name(AsText(*type));
  if (!CheckLayout(name, r)) return kBadWireKey;
  return name;
}

namespace {

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
      ++i;
    size_t start = i;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '"') quoted = !quoted;
      ++i;
    }
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// A key at fields[at] (type) and fields[at + 1] (base64) whose encoded type agrees.
std::optional<HostKey> KeyAt(const std::vector<std::string_view>& fields, size_t at) {
  if (at + 1 >= fields.size()) return std::nullopt;
  auto raw = common::convert::DecodeBase64(common::convert::kStdEncoding, fields[at + 1]);
  if (!raw) return std::nullopt;
  std::vector<uint8_t> wire(raw->begin(), raw->end());
  auto type = ParseWireKey(wire);
  if (!type || *type != fields[at]) return std::nullopt;
  return HostKey{*type, std::move(wire)};
}

}  // namespace

Result<HostKey> ParseAuthorizedKey(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto fields = Fields(line);
    if (fields.empty() || fields[0].starts_with("#")) continue;
    // Either the key comes first, or one field of options precedes it.
    if (auto key = KeyAt(fields, 0)) return *std::move(key);
    if (auto key = KeyAt(fields, 1)) return *std::move(key);
  }
  return kNoAuthorizedKey;
}

std::string FormatHostKey(const HostKey& key) {
  return key.type + " " +
         common::convert::EncodeBase64(
             common::convert::kStdEncoding,
             std::string_view(reinterpret_cast<const char*>(key.wire.data()), key.wire.size()));
}

}  // namespace tarsel::transport::ssh
