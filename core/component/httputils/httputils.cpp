/*
 * Notes both addresses of a stream carried over HTTP: a server takes them from the request, a
 * client from a callback run with its connection.
 */
#include "component/httputils/httputils.h"

#include "constant/metadata.h"

namespace tarsel::component::httputils {

void SetAddrFromRequest(NetAddr& addr, std::string_view remote_text,
                        const common::net::conn::Addr& local) {
  if (!remote_text.empty()) {
    constant::Metadata m;
    if (!m.SetRemoteAddress(remote_text)) {
      constant::IPPort ap = m.AddrPort();
      // A parsed text that yields no IP address leaves remoteAddr alone too.
      if (ap.addr) addr.remoteAddr = common::net::conn::Addr::Tcp(*ap.addr, ap.port);
    }
  }
  if (!local.IsNull()) addr.localAddr = local;
}

ClientTraceContext NewAddrContext(std::shared_ptr<NetAddr> addr,
                                  common::cancel::ContextPtr parent) {
  // The callback owns a share of `addr`.
  return {std::move(parent), [addr = std::move(addr)](common::net::conn::Conn& c) {
            addr->localAddr = c.LocalAddr();
            addr->remoteAddr = c.RemoteAddr();
          }};
}

}  // namespace tarsel::component::httputils
