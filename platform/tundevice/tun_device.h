#pragma once
// The virtual network device of the TUN inbound: opened by name with its MTU, then read and
// written one IP packet at a time through a non-blocking handle.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::tundevice {

struct DeviceSettings {
  std::string name;
  uint32_t mtu = 9000;
  // An already open device handle; this platform cannot adopt one.
  int64_t file_descriptor = 0;
  // Segmentation and checksum offload ("gso"): every packet read or written has a 10-byte
  // virtio-net header in front, and TCP packets of up to 64 KiB pass whole. A system that
  // refuses it opens the device with checksum offload alone, else with neither.
  bool offload = false;
  // Checksum offload alone, where the system has it: the same header before every packet and
  // checksums left to the other side, but no packet longer than the MTU. Implied by `offload`.
  bool checksum_offload = false;
  // Queues of the device (Linux IFF_MULTI_QUEUE), each with a descriptor of its own: the kernel
  // hands each flow to one queue (the one its packets were last written to, else by a hash of
  // its addresses and ports that is the same in both directions). A system that cannot opens
  // one; so does Windows.
  size_t queues = 1;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual const std::string& Name() const = 0;
  // The non-blocking descriptor (Linux) a reactor can wait on; -1 for a Wintun adapter, whose
  // readers wait on its session's read event.
  virtual int Handle() const = 0;
  // The descriptors of every queue, Handle() first; empty without descriptors.
  virtual std::vector<int> QueueHandles() const {
    if (Handle() < 0) return {};
    return {Handle()};
  }
  // Every packet read or written has the 10-byte virtio-net header in front (`offload` or
  // `checksum_offload` took effect).
  virtual bool HasOffloadHeader() const { return false; }
  // With the header: the system also segments (TCP packets longer than the MTU pass both ways).
  virtual bool Segments() const { return false; }
  // Waits up to `timeout` for a packet to read; true when one may be waiting (a later read can
  // still find none). For readers without a reactor, such as those of a Wintun adapter.
  virtual bool WaitReadable(std::chrono::milliseconds timeout) = 0;
  // One packet: bytes read, 0 when none is waiting, -1 (with errno) on failure.
  virtual long ReadPacket(std::span<uint8_t> out) = 0;
  virtual long WritePacket(std::span<const uint8_t> packet) = 0;
  // Closes the handle; the system removes the device with it.
  virtual void Close() = 0;
};

struct OpenResult {
  std::unique_ptr<Device> device;
  std::string error;  // empty on success
};

// Creates the device, sets its MTU and brings it up.
OpenResult OpenDevice(const DeviceSettings& settings);

// Replaces OpenDevice for tests; an empty function restores the system's.
void SetOpenerForTest(std::function<OpenResult(const DeviceSettings&)> opener);
// Makes the system's open refuse the Linux offload flags (TUN_F_*) in `refused`, as a kernel
// without them would, for tests of the fallback; 0 restores the kernel's answers.
void SetOffloadRefusalForTest(unsigned refused);

}  // namespace platform::tundevice
