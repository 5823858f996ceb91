#pragma once
// "http" entries: reach destinations through an HTTP proxy with CONNECT, optionally inside
// TLS, with Basic proxy authorisation and extra request headers. TCP only.
#include <map>
#include <memory>
#include <string>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/stream_step_adapter.h"
#include "component/ca/tls_config.h"

namespace tarsel::adapter::outbound {

struct HttpOption : ServerEntryOption, CertificateOption {
  std::string UserName;
  std::string Password;
  bool TLS = false;
  std::string SNI;
  std::map<std::string, std::string> Headers;
  static const common::structure::FieldTable& StructureFields();
};

class Http final : public StreamStepAdapter<Http> {
 public:
  Http(BaseOption base, HttpOption option, component::ca::TLSConfigPtr tlsConfig);

  // TLS (when configured) and the CONNECT exchange over a stream to the proxy.
  Task<Result<common::net::conn::ConnPtr>> StreamConnContext(context::ContextPtr ctx,
                                                             common::net::conn::ConnPtr c,
                                                             constant::MetadataPtr metadata);

 private:
  Task<Result<common::net::conn::ConnPtr>> shakeHandContext(context::ContextPtr ctx,
                                                            common::net::conn::ConnPtr c,
                                                            const constant::Metadata& metadata);

  std::string user_;
  std::string pass_;
  component::ca::TLSConfigPtr tlsConfig_;
  HttpOption option_;
};

// Refuses header names and values with CR, LF or NUL: they would split the request.
Result<std::shared_ptr<Http>> NewHttp(HttpOption option);

}  // namespace tarsel::adapter::outbound
