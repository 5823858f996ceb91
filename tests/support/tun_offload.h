#pragma once
// Packets to and from a Linux TUN device opened with IFF_VNET_HDR, where a virtio-net header goes
// before each, for the test peers that bridge a tunnel to a TUN device and must not be what
// limits a client measured against them. Written, they are handed over as a network card's
// receive offload hands them to the kernel: consecutive in-order segments of one TCP flow become
// one packet of up to 64 KiB whose header says how to cut it, so that the kernel's IP and TCP
// receive run (and it acknowledges) once per run instead of once per segment. Read (with TCP
// segmentation offered to the kernel), a packet may be such a run, cut here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace nerovik::testing {

constexpr size_t kTunHeaderSize = 10;  // struct virtio_net_hdr

// Offers the device's kernel side checksum and TCP segmentation offload (TUNSETOFFLOAD): its
// TCP then hands over runs of up to 64 KiB with the checksum left partial. False when the
// device refuses.
bool OfferTunOffloads(int fd);

// Calls `each` with every IP packet a read from such a device holds (header first): the
// packet with its checksum completed (in `read`), or the TCP segments the header says to cut it
// into, each whole. `scratch` holds a segment between calls. False, calling nothing, when the
// header does not fit the packet.
bool CutTunRead(std::span<uint8_t> read, std::vector<uint8_t>& scratch,
                const std::function<void(std::span<const uint8_t>)>& each);

class TunWriteBatch {
 public:
  static constexpr size_t kHeaderSize = kTunHeaderSize;

  // Takes a copy of the IP packet: it joins the last packet held of its TCP flow when it
  // continues that one's bytes with the same headers, else it is held after the others.
  void Add(std::span<const uint8_t> packet);
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The i-th packet as one write to the device takes it, header first; a joined packet's IP
  // header checksum is made whole and its TCP checksum left partial, as the header says.
  std::span<const uint8_t> Packet(size_t i);
  // Writes each packet held to the device (a full queue drops it, as a link would), then holds
  // none; the buffers stay for the next packets.
  void Flush(int fd);
  void Clear() { count_ = 0; }

 private:
  struct Held {
    std::vector<uint8_t> bytes;  // header, then the packet
    bool tcp = false;            // bytes holds a TCP packet (ports are comparable)
    bool open = false;           // a later segment may still join
    bool finished = false;       // the header and checksums are written
    uint8_t ip_header = 0, tcp_header = 0;
    uint16_t segment = 0;  // payload bytes of the first segment: the size to cut at
    uint32_t segments = 0;
    uint32_t next_sequence = 0;
  };
  void Finish(Held& held);

  std::vector<Held> held_;  // the first count_ are in use
  size_t count_ = 0;
};

}  // namespace nerovik::testing
