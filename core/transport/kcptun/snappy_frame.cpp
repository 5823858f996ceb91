/*
 * Converts between plain bytes and Snappy chunks, one block of at most kSnappyMaxBlock bytes per
 * data chunk. The writer returns complete chunks from each call, while the reader keeps an
 * unfinished chunk until later bytes complete it. Both remember whether the stream identifier has
 * passed, so one object serves one direction of one stream, and calls must follow stream order.
 * Checksums cover the uncompressed bytes on both sides.
 */
#include "transport/kcptun/snappy_frame.h"

#include <isa-l.h>
#include <snappy.h>

#include <cstring>

#include "transport/kcptun/little_endian.h"

namespace tarsel::transport::kcptun {

namespace {

// A 4-byte chunk header (type ff, length 6) and the 6-byte body the reader compares from offset 4.
constexpr uint8_t kStreamId[] = {0xff, 0x06, 0x00, 0x00, 's', 'N', 'a', 'P', 'p', 'Y'};
constexpr uint8_t kChunkCompressed = 0x00;
constexpr uint8_t kChunkUncompressed = 0x01;
constexpr uint8_t kChunkStreamId = 0xff;

// crc32_iscsi leaves out the final inversion, hence the ~. The mask rotates right by 15 and adds a
// constant: a CRC of 1 becomes 0x00020000 + 0xa282ead8 = 0xa284ead8.
uint32_t MaskedCrc(std::span<const uint8_t> b) {
  const uint32_t c =
      ~crc32_iscsi(const_cast<uint8_t*>(b.data()), static_cast<int>(b.size()), 0xffffffffu);
  return ((c >> 15) | (c << 17)) + 0xa282ead8u;
}

void PutLE(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> SnappyFrameWriter::Encode(std::span<const uint8_t> data) {
  std::vector<uint8_t> out;
  // Empty data on the first call still yields the identifier; on later calls it yields nothing.
  if (!started_) {
    out.assign(std::begin(kStreamId), std::end(kStreamId));
    started_ = true;
  }
  std::string compressed;
  while (!data.empty()) {
    const std::span<const uint8_t> block = data.first(std::min(data.size(), kSnappyMaxBlock));
    data = data.subspan(block.size());
    const uint32_t crc = MaskedCrc(block);
    snappy::Compress(reinterpret_cast<const char*>(block.data()), block.size(), &compressed);
    // As the peers do: keep the block as it is unless compression saves an eighth.
    const bool use_compressed = compressed.size() < block.size() - block.size() / 8;
    // A full block of 65536 is sent compressed just when that takes fewer than 57344 bytes.
    const size_t body = use_compressed ? compressed.size() : block.size();
    out.push_back(use_compressed ? kChunkCompressed : kChunkUncompressed);
    // The length counts the checksum too: a full uncompressed block gives 65540, written 04 00 01.
    PutLE(out, static_cast<uint32_t>(body + 4), 3);
    PutLE(out, crc, 4);
    if (use_compressed) {
      out.insert(out.end(), compressed.begin(), compressed.end());
    } else {
      out.insert(out.end(), block.begin(), block.end());
    }
  }
  return out;
}

void SnappyFrameReader::Feed(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  if (!fault_.empty()) return;
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  size_t at = 0;
  while (buf_.size() - at >= 4) {
    const uint8_t type = buf_[at];
    // Judged from the header alone, so an oversized length fails at once instead of waiting for up
    // to 16 MB of body.
    const size_t len = ReadLittleEndian(buf_.data() + at + 1, 3);
    // No valid chunk is larger than a compressed full block with its checksum.
    if (len > snappy::MaxCompressedLength(kSnappyMaxBlock) + 4) {
      fault_ = "snappy: chunk too large";
      return;
    }
    // The chunk is incomplete: `at` still points to its header, and the next Feed parses it again
    // from there.
    if (buf_.size() - at - 4 < len) break;
    const uint8_t* body = buf_.data() + at + 4;
    at += 4 + len;
    // A repeated identifier later in the stream is accepted as well.
    if (type == kChunkStreamId) {
      if (len != 6 || std::memcmp(body, kStreamId + 4, 6) != 0) {
        fault_ = "snappy: bad stream identifier";
        return;
      }
      started_ = true;
      continue;
    }
    if (!started_) {
      fault_ = "snappy: stream identifier missing";
      return;
    }
    if (type == kChunkCompressed || type == kChunkUncompressed) {
      if (len < 4) {
        fault_ = "snappy: chunk too short";
        return;
      }
      const uint32_t crc = ReadLittleEndian(body, 4);
      const char* data = reinterpret_cast<const char*>(body + 4);
      const size_t size = len - 4;
      const size_t before = out.size();
      if (type == kChunkCompressed) {
        size_t n = 0;
        // The claimed size is checked before `out` grows, so a tiny chunk cannot ask for a huge
        // buffer.
        if (!snappy::GetUncompressedLength(data, size, &n) || n > kSnappyMaxBlock) {
          fault_ = "snappy: bad compressed chunk";
          return;
        }
        out.resize(before + n);
        if (!snappy::RawUncompress(data, size, reinterpret_cast<char*>(out.data() + before))) {
          fault_ = "snappy: bad compressed chunk";
          return;
        }
      } else {
        if (size > kSnappyMaxBlock) {
          fault_ = "snappy: chunk too large";
          return;
        }
        out.insert(out.end(), body + 4, body + 4 + size);
      }
      if (MaskedCrc({out.data() + before, out.size() - before}) != crc) {
        fault_ = "snappy: checksum mismatch";
        return;
      }
    } else if (type < 0x80) {
      fault_ = "snappy: unsupported chunk type";
      return;
    }
    // 0x80-0xfe (padding included): skipped.
  }
  // Erased once per Feed, after the loop, because `body` points into buf_ and whole chunks are
  // dropped together.
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(at));
}

}  // namespace tarsel::transport::kcptun
