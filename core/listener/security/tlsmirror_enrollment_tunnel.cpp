#include "listener/security/tlsmirror_enrollment_tunnel.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/cancel/context.h"
#include "log/log.h"
#include "transport/tlsmirror/enrollment.h"
#include "transport/tlsmirror/keys.h"

namespace tarsel::listener::security {

namespace conn = common::net::conn;
namespace tlsmirror = transport::tlsmirror;

namespace {

conn::Task<void> ServeControlConnection(conn::ConnPtr c, std::string primary_key) {
  Error err = co_await tlsmirror::ServeEnrollmentControlConnection(
      common::cancel::Context::Background(), c, std::move(primary_key));
  if (err) log::Warnln("tlsmirror enrollment control connection failed: %s", err);
  (void)c->Close();
}

}  // namespace

bool TLSMirrorEnrollmentTunnel::IsControlConnection(const constant::Metadata& metadata) const {
  return metadata.NetWork == constant::TCP && metadata.DstPort == tlsmirror::kControlPort &&
         boost::algorithm::iequals(metadata.Host, control_host_);
}

void TLSMirrorEnrollmentTunnel::HandleTCPConn(conn::ConnPtr c, constant::MetadataPtr metadata) {
  if (!metadata || !IsControlConnection(*metadata)) {
    inner_->HandleTCPConn(std::move(c), std::move(metadata));
    return;
  }
  const conn::Executor ex = c->get_executor();
  boost::asio::co_spawn(ex, ServeControlConnection(std::move(c), primary_key_),
                        boost::asio::detached);
}

std::shared_ptr<constant::Tunnel> WrapTLSMirrorTunnel(const config::TLSMirror& c,
                                                      std::shared_ptr<constant::Tunnel> tunnel) {
  if (!c.ConnectionEnrolment) return tunnel;
  auto key = tlsmirror::DecodePrimaryKey(c.PrimaryKey);
  if (!key.ok()) return tunnel;
  auto host = tlsmirror::ServerIdentifierHost(*key);
  if (!host.ok()) return tunnel;
  return std::make_shared<TLSMirrorEnrollmentTunnel>(std::move(tunnel), c.PrimaryKey, *host);
}

}  // namespace tarsel::listener::security
