#include "common/httputils/httputils.h"

#include "constant/metadata.h"

namespace tarsel::common::httputils {

void SetAddrFromRequest(NetAddr& addr, std::string_view remote_text, const net::conn::Addr& local) {
  if (!remote_text.empty()) {
    constant::Metadata m;
    if (!m.SetRemoteAddress(remote_text)) {
      constant::IPPort ap = m.AddrPort();
      if (ap.addr) addr.remoteAddr = net::conn::Addr::Tcp(*ap.addr, ap.port);
    }
  }
  if (!local.IsNull()) addr.localAddr = local;
}

}  // namespace tarsel::common::httputils
