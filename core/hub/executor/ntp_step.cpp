/*
 * Turns the "ntp" section into one call that replaces the running NTP service, or stops it by
 * passing an empty address.
 */
#include "hub/executor/ntp_step.h"

#include "config/engine_tunnel.h"
#include "hub/executor/runtime.h"
#include "ntp/ntp/service.h"

namespace tarsel::hub::executor {

std::string NTPServerAddress(const std::string& server, int64_t port) {
  // A colon in the server marks an IPv6 literal: "2001:db8::1" and 123 give "[2001:db8::1]:123". A
  // server already in brackets would get a second pair.
  const std::string host = server.find(':') != std::string::npos ? "[" + server + "]" : server;
  return host + ":" + std::to_string(port);
}

void updateNTP(const config::NTP& section) {
  if (!section.Enable) {
    ntp::ntp::ReCreateNTPService(EngineExecutor(), "", 0, "", nullptr, false);
    return;
  }
  ntp::ntp::ReCreateNTPService(EngineExecutor(), NTPServerAddress(section.Server, section.Port),
                               section.Interval, section.DialerProxy, config::EngineTunnelHandle(),
                               section.WriteToSystem);
}

}  // namespace tarsel::hub::executor
