#pragma once
// The TLSMirror wrapper of a listener: each accepted stream is relayed to the real TLS site the
// entry names ("dest", reached through "proxy"), and only a client holding the primary key gets
// a hidden connection out of it.
#include <atomic>
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "constant/tunnel.h"
#include "listener/config/tlsmirror.h"
#include "transport/tlsmirror/config.h"

namespace tarsel::listener::security {

// Each relay may hold about 3.7 MB of queued records, so one listener serves this many
// connections at once and refuses the ones beyond.
inline constexpr int kMaxTLSMirrorRelays = 1024;

class TLSMirrorSite {
 public:
  // Refuses a missing "dest" and a bad primary key.
  static Result<std::shared_ptr<TLSMirrorSite>> New(const config::TLSMirror& c,
                                                    std::shared_ptr<constant::Tunnel> tunnel,
                                                    int max_relays = kMaxTLSMirrorRelays);

  // Relays `raw` to the site until a hidden connection comes out of it. A visitor ends here
  // with the relay's end error once it or the site leaves. A relay slot is taken from the
  // start and given back when the relay ends, also after the hand-over.
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> Serve(
      common::net::conn::ConnPtr raw) const;

  int RelaysRunning() const { return relays_->load(); }

 private:
  transport::tlsmirror::Config config_;
  std::string dest_;
  std::string proxy_;
  std::shared_ptr<constant::Tunnel> tunnel_;
  int max_relays_ = kMaxTLSMirrorRelays;
  std::shared_ptr<std::atomic<int>> relays_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace tarsel::listener::security
