#pragma once
// Reading and writing the TLS presentation language: big-endian integers and vectors with
// 1-, 2- or 3-byte length prefixes.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarsel::component::tls::handshake {

using Bytes = std::vector<uint8_t>;

// Reads from a byte range; every read fails (returns false) once the range is too short, and
// the reader stays failed.
class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> data) : data_(data) {}

  bool U8(uint8_t& out);
  bool U16(uint16_t& out);
  bool U24(uint32_t& out);
  bool U32(uint32_t& out);
  bool Take(size_t n, std::span<const uint8_t>& out);
  bool Copy(size_t n, Bytes& out);
  // A vector with a length prefix of `prefix` bytes (1, 2 or 3), as a reader of its own.
  bool Vector(int prefix, WireReader& out);
  bool VectorBytes(int prefix, Bytes& out);

  bool Empty() const { return ok_ && data_.empty(); }
  bool Ok() const { return ok_; }
  size_t Left() const { return data_.size(); }
  std::span<const uint8_t> Rest() const { return data_; }

 private:
  bool Fail() {
    ok_ = false;
    return false;
  }

  std::span<const uint8_t> data_;
  bool ok_ = true;
};

// Appends to a byte vector; length prefixes are reserved by Open and filled by Close.
class WireWriter {
 public:
  explicit WireWriter(Bytes& out) : out_(out) {}

  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v);
  void U24(uint32_t v);
  void U32(uint32_t v);
  void Put(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void Put(const std::string& s) { out_.insert(out_.end(), s.begin(), s.end()); }
  // Starts a vector with a `prefix`-byte length; returns the mark for Close.
  size_t Open(int prefix);
  void Close(size_t mark);
  void PutVector(int prefix, std::span<const uint8_t> b);

 private:
  Bytes& out_;
};

}  // namespace tarsel::component::tls::handshake
