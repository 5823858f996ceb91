#pragma once
// Moves packets between a stack and a device that has no descriptor for a reactor to wait on (a
// Wintun adapter, whose readers wait on its session's read event). A thread of its own waits and
// reads batches, each handed to the stack on its strand before the next is read (so a busy stack
// slows the reader instead of queueing without bound); the stack's packets go out from the
// strand.
#include <cstddef>
#include <memory>
#include <thread>

namespace platform::tundevice {
class Device;
}

namespace tarsel::netstack {
class Stack;
}

namespace tarsel::listener::tun {

class DeviceLink {
 public:
  // Starts both directions; the device must stay open until `Stop`. Called on the stack's strand.
  static std::shared_ptr<DeviceLink> Start(std::shared_ptr<netstack::Stack> stack,
                                           std::shared_ptr<platform::tundevice::Device> device,
                                           size_t mtu);
  // Ends both directions and waits for the reader (at most one wait slice). Called on the stack's
  // strand, before the device is closed.
  void Stop();
  ~DeviceLink();

  struct State;

 private:
  DeviceLink() = default;
  std::shared_ptr<State> state_;
  std::thread reader_;
};

}  // namespace tarsel::listener::tun
