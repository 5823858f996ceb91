#include "transport/masque/tunnel_url.h"

#include "component/http/url.h"

namespace tarsel::transport::masque {

const Error ErrFlowForwarding = Error::New("connect-ip: IP flow forwarding not supported");

Result<TunnelUrl> ParseTunnelTemplate(const std::string& uri_template) {
  const bool opens = uri_template.find('{') != std::string::npos;
  const bool closes = uri_template.find('}') != std::string::npos;
  if (opens && closes) return ErrFlowForwarding;
  if (opens || closes) return Error::New("connect-ip: malformed URI template");
  auto url = component::http::ParseUrl(uri_template);
  if (!url) return Errorf("connect-ip: failed to parse URI: %w", url.error());
  TunnelUrl out;
  out.scheme = url->scheme;
  out.authority = url->HostField();
  const bool written_port = out.authority != url->host && out.authority != "[" + url->host + "]";
  out.h2_authority = written_port ? out.authority : out.authority + ":443";
  out.path = url->target;
  return out;
}

}  // namespace tarsel::transport::masque
