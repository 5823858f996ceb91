#pragma once
// The reach of a platform's VPN service into the application, for platforms that load the
// engine as a native library into such a service: the "vpn" method channel, and the port that
// the application's main execution context registers under a name. A desktop has neither: its
// application starts NerovikCore as a process of its own.
#include <functional>
#include <memory>
#include <string>

namespace nerovik::platform::vpnservice {

// The "vpn" method channel: the application calls the service ("start", "stop") and answers
// the service's calls through its handler. Arguments and answers are JSON texts ("null" for
// none).
class VpnServiceChannel {
 public:
  using Handler =
      std::function<std::string(const std::string& method, const std::string& argument)>;
  virtual ~VpnServiceChannel() = default;
  virtual void call(const std::string& method, const std::string& argument) = 0;
  virtual void setHandler(Handler handler) = 0;
};

// A port of the application's main execution context.
class MainContextPort {
 public:
  using Reply = std::function<void(const std::string& text)>;
  // Receives one action text and answers it once.
  using ActionPort = std::function<void(const std::string& action, Reply reply)>;
  virtual ~MainContextPort() = default;
  // Forwards a message the engine pushed.
  virtual void send(const std::string& message) = 0;
  // Hands the main context the port on which it sends its actions.
  virtual void sendActionPort(ActionPort port) = 0;
};

// The platform's channel, or none where no VPN service runs the engine.
std::unique_ptr<VpnServiceChannel> OpenVpnServiceChannel();
// The port registered under `name`, or none.
std::shared_ptr<MainContextPort> LookupPortByName(const std::string& name);

}  // namespace nerovik::platform::vpnservice
