#include "component/dns/message/wire.h"

#include "component/dns/message/name.h"

namespace tarsel::component::dns::message {
namespace {

const Error kShort = Error::New("dns: message too short");

// Pointers are 14 bits; a name written beyond that offset cannot be a pointer target.
constexpr size_t kMaxPointerTarget = 0x3fff;

}  // namespace

Result<uint8_t> WireReader::U8() {
  if (msg_.size() - pos_ < 1) return kShort;
  return msg_[pos_++];
}

Result<uint16_t> WireReader::U16() {
  if (msg_.size() - pos_ < 2) return kShort;
  uint16_t v = static_cast<uint16_t>(msg_[pos_] << 8 | msg_[pos_ + 1]);
  pos_ += 2;
  return v;
}

Result<uint32_t> WireReader::U32() {
  if (msg_.size() - pos_ < 4) return kShort;
  uint32_t v = uint32_t{msg_[pos_]} << 24 | uint32_t{msg_[pos_ + 1]} << 16 |
               uint32_t{msg_[pos_ + 2]} << 8 | uint32_t{msg_[pos_ + 3]};
  pos_ += 4;
  return v;
}

Result<std::span<const uint8_t>> WireReader::Bytes(size_t n) {
  if (msg_.size() - pos_ < n) return kShort;
  auto out = msg_.subspan(pos_, n);
  pos_ += n;
  return out;
}

Result<std::string> WireReader::Name() {
  std::string out;
  size_t pos = pos_;
  size_t end = 0;  // where reading goes on after the name; set at the first pointer
  bool jumped = false;
  // Every pointer must lead before the start of the stretch that contains it, so the
  // stretches strictly move backwards and a loop cannot form.
  size_t stretch_start = pos_;
  size_t wire_length = 1;
  while (true) {
    if (pos >= msg_.size()) return Error::New("dns: domain name runs past the message");
    uint8_t c = msg_[pos];
    if (c == 0) {
      pos += 1;
      break;
    }
    switch (c & 0xc0) {
      case 0x00: {
        if (msg_.size() - pos - 1 < c) return Error::New("dns: domain name runs past the message");
        wire_length += size_t{c} + 1;
        if (wire_length > kMaxNameWireLength) {
          return Error::New("dns: domain name longer than 255 bytes");
        }
        AppendLabelText(out, msg_.subspan(pos + 1, c));
        out.push_back('.');
        pos += size_t{c} + 1;
        break;
      }
      case 0xc0: {
        if (msg_.size() - pos < 2) return Error::New("dns: domain name runs past the message");
        size_t target = size_t{c & 0x3fu} << 8 | msg_[pos + 1];
        if (target >= stretch_start) {
          return Error::New("dns: compression pointer does not lead backwards (loop)");
        }
        if (!jumped) {
          end = pos + 2;
          jumped = true;
        }
        pos = target;
        stretch_start = target;
        break;
      }
      default:
        return Error::New("dns: unknown label type in domain name");
    }
  }
  pos_ = jumped ? end : pos;
  if (out.empty()) out = ".";
  return out;
}

void WireWriter::U16(uint16_t v) {
  out_.push_back(static_cast<uint8_t>(v >> 8));
  out_.push_back(static_cast<uint8_t>(v));
}

void WireWriter::U32(uint32_t v) {
  U16(static_cast<uint16_t>(v >> 16));
  U16(static_cast<uint16_t>(v));
}

void WireWriter::PutU16At(size_t offset, uint16_t v) {
  out_[offset] = static_cast<uint8_t>(v >> 8);
  out_[offset + 1] = static_cast<uint8_t>(v);
}

Error WireWriter::Name(std::string_view name, bool compressible) {
  auto wire = NameToWire(name);
  if (!wire) return wire.error();
  // Each suffix of the wire form, longest first, is a candidate for a pointer.
  std::string_view rest(*wire);
  while (!rest.empty()) {
    if (compress_ && compressible) {
      auto it = suffixes_.find(rest);
      if (it != suffixes_.end()) {
        U16(static_cast<uint16_t>(0xc000 | it->second));
        return {};
      }
    }
    // Every name written may serve as a target, even one that is not itself compressed.
    if (compress_ && out_.size() <= kMaxPointerTarget) {
      suffixes_.emplace(std::string(rest), static_cast<uint16_t>(out_.size()));
    }
    const size_t label = 1 + static_cast<uint8_t>(rest.front());
    out_.insert(out_.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(label));
    rest.remove_prefix(label);
  }
  U8(0);
  return {};
}

}  // namespace tarsel::component::dns::message
