#include "transport/tlsmirror/enrollment_message.h"

namespace tarsel::transport::tlsmirror {

namespace {

const Error kUnexpectedEnd = Error::New("unexpected EOF");

enum WireType : uint64_t {
  kVarint = 0,
  kFixed64 = 1,
  kBytes = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

void AppendVarint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

void AppendBytesField(std::vector<uint8_t>& out, uint64_t number, std::span<const uint8_t> value) {
  if (value.empty()) return;
  AppendVarint(out, number << 3 | kBytes);
  AppendVarint(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

// Reads from the front of the span and moves past what it read.
class ProtoReader {
 public:
  explicit ProtoReader(std::span<const uint8_t> in) : in_(in) {}

  bool Done() const { return in_.empty(); }

  // Ten bytes at most; bits past 64 are dropped.
  Result<uint64_t> Varint() {
    uint64_t v = 0;
    for (size_t i = 0; i < 10; ++i) {
      if (in_.empty()) return kUnexpectedEnd;
      const uint8_t b = in_.front();
      in_ = in_.subspan(1);
      v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
      if ((b & 0x80) == 0) return v;
    }
    // A tenth byte that still says "more".
    if (in_.empty()) return kUnexpectedEnd;
    return Error::New("tlsmirror: invalid protobuf varint");
  }

  Result<std::span<const uint8_t>> Take(uint64_t n) {
    if (n > in_.size()) return kUnexpectedEnd;
    auto out = in_.first(static_cast<size_t>(n));
    in_ = in_.subspan(static_cast<size_t>(n));
    return out;
  }

  // A tag's field number and wire type; number 0 is refused.
  Result<std::pair<uint64_t, uint64_t>> Tag() {
    auto tag = Varint();
    if (!tag.ok()) return tag.error();
    if (*tag < 8) return Error::New("tlsmirror: invalid protobuf field number");
    return std::make_pair(*tag >> 3, *tag & 7);
  }

  // Skips the value of a field of `number` and `type` whose tag was read.
  Error Skip(uint64_t number, uint64_t type) {
    switch (type) {
      case kVarint:
        return Varint().error();
      case kFixed64:
        return Take(8).error();
      case kBytes: {
        auto n = Varint();
        if (!n.ok()) return n.error();
        return Take(*n).error();
      }
      case kStartGroup:
        for (;;) {
          auto tag = Tag();
          if (!tag.ok()) return tag.error();
          if (tag->second == kEndGroup) {
            if (tag->first != number) return Error::New("tlsmirror: mismatched protobuf end group");
            return {};
          }
          if (Error err = Skip(tag->first, tag->second)) return err;
        }
      case kEndGroup:
        return Error::New("tlsmirror: unexpected protobuf end group");
      case kFixed32:
        return Take(4).error();
      default:
        return Errorf("tlsmirror: unsupported enrollment protobuf wire type %d", int(type));
    }
  }

 private:
  std::span<const uint8_t> in_;
};

}  // namespace

std::vector<uint8_t> EncodeEnrollmentRequest(const EnrollmentRequest& request) {
  std::vector<uint8_t> out;
  AppendBytesField(out, 1, request.server_identifier);
  AppendBytesField(out, 2, request.client_random);
  AppendBytesField(out, 3, request.server_random);
  AppendBytesField(out, 4, request.field4);
  AppendBytesField(out, 5, request.field5);
  return out;
}

Result<EnrollmentRequest> DecodeEnrollmentRequest(std::span<const uint8_t> body) {
  EnrollmentRequest request;
  std::vector<uint8_t>* fields[] = {&request.server_identifier, &request.client_random,
                                    &request.server_random, &request.field4, &request.field5};
  ProtoReader in(body);
  while (!in.Done()) {
    auto tag = in.Tag();
    if (!tag.ok()) return tag.error();
    const auto [number, type] = *tag;
    if (type != kBytes) {
      if (Error err = in.Skip(number, type)) return err;
      continue;
    }
    auto n = in.Varint();
    if (!n.ok()) return n.error();
    auto value = in.Take(*n);
    if (!value.ok()) return value.error();
    if (number >= 1 && number <= 5) fields[number - 1]->assign(value->begin(), value->end());
  }
  return request;
}

std::vector<uint8_t> EncodeEnrollmentResponse(bool accepted) {
  if (!accepted) return {};
  return {0x08, 0x01};
}

Result<bool> DecodeEnrollmentResponse(std::span<const uint8_t> body) {
  bool accepted = false;
  ProtoReader in(body);
  while (!in.Done()) {
    auto tag = in.Tag();
    if (!tag.ok()) return tag.error();
    const auto [number, type] = *tag;
    if (number == 1 && type == kVarint) {
      auto v = in.Varint();
      if (!v.ok()) return v.error();
      accepted = *v != 0;
      continue;
    }
    if (Error err = in.Skip(number, type)) return err;
  }
  return accepted;
}

}  // namespace tarsel::transport::tlsmirror
