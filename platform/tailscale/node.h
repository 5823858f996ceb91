#pragma once
// What the Tailscale outbound needs of an embedded Tailscale node: its settings, its local
// control client (status, preferences, notifications, DNS), its own user-space network stack,
// and closing it. A build that has such a node installs a factory for it (facility.h); the
// adapter speaks only these interfaces.
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel/context.h"
#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "component/ca/x509.h"

namespace platform::tailscale {

namespace conn = tarsel::common::net::conn;
using boost::asio::ip::address;
using conn::Task;
using tarsel::Error;
using tarsel::Result;
using tarsel::common::cancel::ContextPtr;

// The node's states, numbered as the node reports them.
enum class State : int {
  NoState = 0,
  InUseOtherUser = 1,
  NeedsLogin = 2,
  NeedsMachineAuth = 3,
  Stopped = 4,
  Starting = 5,
  Running = 6,
};

// A log function of the node, given each line the node has formatted.
using LogLine = std::function<void(const std::string& line)>;

// Everything the node is given before it starts.
struct NodeSettings {
  std::string Dir;  // its state directory
  std::string Hostname;
  std::string AuthKey;
  std::string ControlURL;
  bool Ephemeral = false;
  // How the node reaches the outside: streams and packet sockets, and host names.
  std::function<Task<Result<conn::ConnPtr>>(std::string network, std::string address)> Dial;
  std::function<Task<Result<conn::PacketConnPtr>>(std::string network, std::string address)>
      ListenPacket;
  std::function<Task<Result<std::vector<address>>>(std::string host)> LookupHook;
  // Trusted roots beyond the node's own.
  tarsel::component::ca::CertPool RootCAs;
  LogLine UserLogf;  // lines meant for the user
  LogLine Logf;      // debug lines
};

// One node of the network as the status shows it.
struct PeerStatus {
  std::string HostName;
  std::string DNSName;
  std::vector<address> TailscaleIPs;
  bool ExitNodeOption = false;  // it offers itself as an exit node
};

struct Status {
  PeerStatus Self;
  std::vector<PeerStatus> Peers;
};

// A preference edit: only the fields that hold a value change.
struct MaskedPrefs {
  std::optional<bool> RouteAll;             // accept the subnet routes other nodes advertise
  std::optional<std::string> AutoExitNode;  // choose the exit node by this expression
  std::optional<address> ExitNodeIP;
  std::optional<bool> ExitNodeAllowLANAccess;

  bool Empty() const {
    return !RouteAll && !AutoExitNode && !ExitNodeIP && !ExitNodeAllowLANAccess;
  }
};

// One notification of the node; State is set when the state changed.
struct Notify {
  std::optional<State> NodeState;
};

class NotificationWatch {
 public:
  virtual ~NotificationWatch() = default;
  virtual Task<Result<Notify>> Next() = 0;
  virtual void Close() = 0;
};

// The node's local control client.
class LocalClient {
 public:
  virtual ~LocalClient() = default;
  virtual Task<Result<Status>> GetStatus(ContextPtr ctx) = 0;
  virtual Task<Error> EditPrefs(ContextPtr ctx, MaskedPrefs prefs) = 0;
  // With `initial_state` the first notification carries the current state. The watch ends
  // with `ctx`.
  virtual Task<Result<std::unique_ptr<NotificationWatch>>> WatchNotifications(
      ContextPtr ctx, bool initial_state) = 0;
  // The raw DNS answer message of the network's DNS for `name` and a query type mnemonic
  // ("A", "AAAA", ...).
  virtual Task<Result<std::vector<uint8_t>>> QueryDNS(ContextPtr ctx, std::string name,
                                                      std::string query_type) = 0;
};

// The node's own user-space network stack.
class Netstack {
 public:
  virtual ~Netstack() = default;
  virtual Task<Result<conn::ConnPtr>> DialTCP(ContextPtr ctx, address local, address remote,
                                              uint16_t port) = 0;
  // A UDP socket of the stack on "ip:port" (an IPv6 address in brackets).
  virtual Task<Result<conn::PacketConnPtr>> ListenPacket(std::string network,
                                                         std::string address) = 0;
};

class Node {
 public:
  virtual ~Node() = default;
  // Starts the node once; every later call gives the first one's result.
  virtual Task<Error> Start() = 0;
  // The local control client; asking for it starts the node when needed and gives the
  // start's error.
  virtual Task<Result<std::shared_ptr<LocalClient>>> GetLocalClient() = 0;
  // The stack once the node runs: waits within `ctx` while the node needs a login or is
  // starting, fails in the other states.
  virtual Task<Result<std::shared_ptr<Netstack>>> Up(ContextPtr ctx) = 0;
  // The node's own addresses in the network; unset while it has none of that family.
  virtual std::optional<address> IPv4() const = 0;
  virtual std::optional<address> IPv6() const = 0;
  // `text` is an IP address or a node name of `status`; an error when it names no usable
  // exit node.
  virtual Result<address> ExitNodeIPFromText(const std::string& text, const Status& status) = 0;
  virtual Error Close() = 0;
};

}  // namespace platform::tailscale
