#pragma once
// The outbound dialer: resolves "host:port", chooses how to try the addresses (a dual-stack
// race, all at once, or one after another), prepares each socket (keep-alive, Multipath TCP,
// interface binding, TCP Fast Open) and connects. Listening sockets follow the same interface
// rules.
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/net/conn/packet_conn.h"
#include "component/dialer/options.h"
#include "constant/adapters.h"

namespace tarsel::component::dialer {

using common::net::conn::PacketConnPtr;

extern const Error ErrNoIP;            // "no ip address"
extern const Error ErrInvalidNetwork;  // "invalided network stack"

// Dials network ("tcp", "udp", "tcp4", "tcp6", "udp4", "udp6") to "host:port". When `ctx`
// ends, the connects still running stop and fail with the context's error (within the dial's
// own error texts); no socket is left open.
Task<Result<ConnPtr>> DialContext(context::ContextPtr ctx, std::string network, std::string addr,
                                  std::vector<Option> options = {});
// The same under a context that never ends.
Task<Result<ConnPtr>> DialContext(std::string network, std::string addr,
                                  std::vector<Option> options = {});

// A UDP socket on `address` ("ip:port", "" for any); `remote` only steers the binding.
Task<Result<PacketConnPtr>> ListenPacket(std::string network, std::string local,
                                         std::optional<address> remote,
                                         std::vector<Option> options = {});

// A listening TCP socket on `address`.
Task<Result<std::shared_ptr<boost::asio::ip::tcp::acceptor>>> Listen(
    std::string network, std::string local, std::vector<Option> options = {});

// The engine's dialer: the package dial with one fixed option record.
class Dialer final : public constant::Dialer {
 public:
  explicit Dialer(option opt) : Opt(std::move(opt)) {}
  const option Opt;

  Task<Result<ConnPtr>> DialContext(context::ContextPtr ctx, std::string network,
                                    std::string addr) override;
  Task<Result<PacketConnPtr>> ListenPacket(context::ContextPtr ctx, std::string network,
                                           std::string local,
                                           common::net::conn::Addr remote) override;
};

std::shared_ptr<Dialer> NewDialer(std::vector<Option> options);

// The control function the TUN listener runs on its raw ICMP sockets.
Control ICMPControl(address destination);

// Set when the system cannot do TCP Fast Open; the option is then ignored.
bool TfoDisabled();

}  // namespace tarsel::component::dialer
