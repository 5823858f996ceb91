#pragma once
// The mKCP datagram: camouflage header, nonce (with a seed), and one sealed segment. The writer
// puts exactly one segment into each datagram; the reader accepts several in one sealed body.
#include <memory>
#include <span>
#include <vector>

#include "transport/mkcp/authenticator.h"
#include "transport/mkcp/packet_header.h"
#include "transport/mkcp/segment.h"

namespace tarsel::transport::mkcp {

class PacketWriter {
 public:
  PacketWriter(std::shared_ptr<Authenticator> security, PacketHeader header)
      : security_(std::move(security)), header_(header) {}
  // Authenticator overhead plus header size; the nonce is not counted.
  uint32_t Overhead() const {
    return static_cast<uint32_t>(security_->Overhead() + header_.Size());
  }
  // The datagram for `s`; advances the header's counters.
  std::vector<uint8_t> Build(const Segment& s);

 private:
  std::shared_ptr<Authenticator> security_;
  PacketHeader header_;
};

class PacketReader {
 public:
  PacketReader(std::shared_ptr<Authenticator> security, size_t header_size)
      : security_(std::move(security)), header_size_(header_size) {}
  // The segments of one datagram, opened in place; empty when it does not open or its first
  // segment does not parse. Parsing stops at the first segment that does not parse.
  std::vector<Segment> Read(std::span<uint8_t> datagram) const;

 private:
  std::shared_ptr<Authenticator> security_;
  size_t header_size_;
};

}  // namespace tarsel::transport::mkcp
