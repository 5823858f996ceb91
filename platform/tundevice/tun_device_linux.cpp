#include "platform/tundevice/tun_device.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::tundevice {

namespace {

std::function<OpenResult(const DeviceSettings&)>& Opener() {
  static std::function<OpenResult(const DeviceSettings&)> opener;
  return opener;
}

// Offload flags TUNSETOFFLOAD refuses as a kernel without them would (SetOffloadRefusalForTest).
unsigned& RefusedOffloads() {
  static unsigned refused = 0;
  return refused;
}

class LinuxDevice : public Device {
 public:
  LinuxDevice(std::vector<int> fds, std::string name, bool header, bool segments)
      : fds_(std::move(fds)), name_(std::move(name)), header_(header), segments_(segments) {}
  ~LinuxDevice() override { Close(); }

  const std::string& Name() const override { return name_; }
  int Handle() const override { return fds_.empty() ? -1 : fds_.front(); }
  std::vector<int> QueueHandles() const override { return fds_; }
  bool HasOffloadHeader() const override { return header_; }
  bool Segments() const override { return segments_; }
  bool WaitReadable(std::chrono::milliseconds timeout) override {
    pollfd entry{Handle(), POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
  }

  long ReadPacket(std::span<uint8_t> out) override {
    const ssize_t n = ::read(Handle(), out.data(), out.size());
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return n;
  }

  long WritePacket(std::span<const uint8_t> packet) override {
    return ::write(Handle(), packet.data(), packet.size());
  }

  void Close() override {
    for (const int fd : fds_)
      ::close(fd);
    fds_.clear();
  }

 private:
  std::vector<int> fds_;
  std::string name_;
  bool header_;
  bool segments_;
};

std::string SystemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Packets the kernel may hold for us to read. A TUN device's own 500 is lost in one burst:
// when thousands of connections close at once their FINs overflow it, and each round of the
// kernel's retransmissions (doubling its wait) brings only 500 more through.
constexpr int kTransmitQueueLength = 10000;

// MTU, queue length and the up flag are interface settings, changed through any socket.
std::string SetUp(const std::string& name, uint32_t mtu) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return SystemError("socket");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  ifr.ifr_mtu = static_cast<int>(mtu);
  std::string error;
  if (::ioctl(s, SIOCSIFMTU, &ifr) < 0) error = SystemError("set mtu");
  ifr.ifr_qlen = kTransmitQueueLength;
  if (error.empty() && ::ioctl(s, SIOCSIFTXQLEN, &ifr) < 0) error = SystemError("set queue length");
  if (error.empty() && ::ioctl(s, SIOCGIFFLAGS, &ifr) < 0) error = SystemError("get flags");
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  if (error.empty() && ::ioctl(s, SIOCSIFFLAGS, &ifr) < 0) error = SystemError("set up");
  ::close(s);
  return error;
}

// Opens one queue of the device `ifr` names (creating the device with the first); -1 with errno
// and `error` on failure.
int OpenQueue(ifreq& ifr, std::string& error) {
  const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = SystemError("open /dev/net/tun");
    return -1;
  }
  if (::ioctl(fd, TUNSETIFF, &ifr) < 0) {
    error = SystemError("create tun device");
    const int code = errno;
    ::close(fd);
    errno = code;
    return -1;
  }
  return fd;
}

// The offloads to ask for, best first: segmentation with checksums, checksums alone, none (no
// header). A kernel that refuses one gets the next, so that "gso" never costs the device.
std::vector<unsigned> OffloadChoices(const DeviceSettings& settings) {
  std::vector<unsigned> choices;
  if (settings.offload) choices.push_back(TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6);
  if (settings.offload || settings.checksum_offload) choices.push_back(TUN_F_CSUM);
  return choices;
}

bool SetOffload(int fd, unsigned offloads) {
  if ((offloads & RefusedOffloads()) != 0) {
    errno = EINVAL;
    return false;
  }
  return ::ioctl(fd, TUNSETOFFLOAD, offloads) == 0;
}

OpenResult OpenSystemDevice(const DeviceSettings& settings) {
  if (settings.file_descriptor != 0) return {nullptr, "invalid argument"};
  if (settings.name.empty() || settings.name.size() >= IFNAMSIZ)
    return {nullptr, "invalid device name: " + settings.name};
  const std::vector<unsigned> choices = OffloadChoices(settings);
  size_t queues = std::max<size_t>(settings.queues, 1);
  ifreq ifr{};
  std::string error;
  int fd = -1;
  unsigned offloads = 0;
  // Each choice opens the device anew: the header is chosen when it is created. The last try
  // has no header and no offload.
  for (size_t choice = 0; choice <= choices.size(); ++choice) {
    const bool header = choice < choices.size();
    ifr = ifreq{};
    std::strncpy(ifr.ifr_name, settings.name.c_str(), IFNAMSIZ - 1);
    const short flags = static_cast<short>(IFF_TUN | IFF_NO_PI | (header ? IFF_VNET_HDR : 0));
    ifr.ifr_flags = static_cast<short>(flags | (queues > 1 ? IFF_MULTI_QUEUE : 0));
    fd = OpenQueue(ifr, error);
    if (fd < 0 && queues > 1 && errno == EINVAL) {
      // A device of that name left by another program with one queue, or a kernel without
      // queues: one queue does.
      queues = 1;
      ifr.ifr_flags = flags;
      fd = OpenQueue(ifr, error);
    }
    if (fd < 0) return {nullptr, error};
    if (!header) break;
    // The kernel then hands us TCP and UDP packets with the checksum left undone (TCP ones of
    // up to 64 KiB with segmentation), and takes ours the same way (a setting of the device,
    // for every queue).
    if (SetOffload(fd, choices[choice])) {
      offloads = choices[choice];
      break;
    }
    error = SystemError("set tun offload");
    ::close(fd);
    fd = -1;
  }
  const bool header = !choices.empty() && offloads != 0;
  std::vector<int> fds{fd};
  // Fewer queues than asked (descriptors running out) still carry every flow.
  while (fds.size() < queues) {
    const int more = OpenQueue(ifr, error);
    if (more < 0) break;
    fds.push_back(more);
  }
  auto device = std::make_unique<LinuxDevice>(std::move(fds), ifr.ifr_name, header,
                                              (offloads & TUN_F_TSO4) != 0);
  if (error = SetUp(device->Name(), settings.mtu); !error.empty()) return {nullptr, error};
  return {std::move(device), {}};
}

}  // namespace

OpenResult OpenDevice(const DeviceSettings& settings) {
  if (Opener()) return Opener()(settings);
  return OpenSystemDevice(settings);
}

void SetOpenerForTest(std::function<OpenResult(const DeviceSettings&)> opener) {
  Opener() = std::move(opener);
}

void SetOffloadRefusalForTest(unsigned refused) {
  RefusedOffloads() = refused;
}

}  // namespace platform::tundevice
