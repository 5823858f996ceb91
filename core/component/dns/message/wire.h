#pragma once
// Bounds-checked reading and compressing writing of the DNS wire format.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::component::dns::message {

// Reads big-endian fields from a whole message; every read checks the bytes left, so a
// short or lying message gives an error, never a read past its end.
class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> message) : msg_(message) {}

  size_t position() const { return pos_; }
  size_t size() const { return msg_.size(); }
  std::span<const uint8_t> message() const { return msg_; }

  Result<uint8_t> U8();
  Result<uint16_t> U16();
  Result<uint32_t> U32();
  Result<std::span<const uint8_t>> Bytes(size_t n);
  // A domain name in presentation form ("www.example.com."), following compression
  // pointers; a pointer must lead strictly backwards, which rules out loops.
  Result<std::string> Name();

 private:
  std::span<const uint8_t> msg_;
  size_t pos_ = 0;
};

// Appends fields to a message being packed; names may be compressed against the names
// written before them.
class WireWriter {
 public:
  explicit WireWriter(bool compress) : compress_(compress) { out_.reserve(512); }

  std::vector<uint8_t>& bytes() { return out_; }
  size_t size() const { return out_.size(); }

  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void Bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void PutU16At(size_t offset, uint16_t v);
  // Writes a name given in presentation form; `compressible` says whether this name may be
  // replaced by a pointer (names inside SRV and SVCB data must not be).
  Error Name(std::string_view name, bool compressible);

 private:
  bool compress_;
  std::vector<uint8_t> out_;
  // Looks names up by view, so that a lookup copies nothing.
  struct SuffixHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Wire form of a name suffix -> offset where it was written.
  std::unordered_map<std::string, uint16_t, SuffixHash, std::equal_to<>> suffixes_;
};

}  // namespace tarsel::component::dns::message
