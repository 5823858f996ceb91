#pragma once
// The owner end of a realm: a Hysteria2 server that cannot be reached at a stable address
// registers its realm name with the addresses STUN finds for its QUIC socket, renews the
// registration every 20 s with fresh addresses, and keeps the realm's event stream open. On
// each "punch" it answers the realm server with its current addresses and sends punches from
// the QUIC socket to the caller's addresses for 5 s, which opens its NAT for the caller's
// QUIC connection. A lost session is registered again; Close deregisters.
#include <memory>
#include <string>
#include <vector>

#include "context/cancel/context.h"
#include "transport/hysteria2/realm/rendezvous_config.h"
#include "transport/hysteria2/realm/rendezvous_socket.h"

namespace tarsel::transport::hysteria2::realm {

using OwnerConfig = RendezvousConfig;

class Owner : public std::enable_shared_from_this<Owner> {
 public:
  // Starts on the socket's executor; the socket must be read by the QUIC server meanwhile.
  static std::shared_ptr<Owner> Start(std::shared_ptr<RendezvousSocket> socket, OwnerConfig config);
  // Stops, and deregisters the realm in the background. Safe from any thread.
  void Close();

 private:
  Owner(std::shared_ptr<RendezvousSocket> socket, OwnerConfig config);
  nc::Task<void> Run();
  nc::Task<std::vector<std::string>> Discover();
  nc::Task<void> KeepAlive(std::string session, context::cancel::CancelFunc lost);
  nc::Task<void> OnPunch(std::string session, std::string data);
  nc::Task<void> AnswerAttempt(std::string session, std::string nonce,
                               std::vector<std::string> addresses);
  nc::Task<void> Deregister(std::string session);
  nc::Task<void> Sleep(nc::Clock::duration d);

  std::shared_ptr<RendezvousSocket> socket_;
  OwnerConfig config_;
  ApiClient api_;
  // Ends every request of the owner at Close.
  context::cancel::ContextPtr ctx_;
  context::cancel::CancelFunc cancel_;
  std::vector<std::string> addresses_;  // as last registered
  std::string session_;
  int punching_ = 0;  // attempts being punched for
  bool closed_ = false;
};

}  // namespace tarsel::transport::hysteria2::realm
