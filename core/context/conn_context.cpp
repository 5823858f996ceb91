#include "context/conn_context.h"

#include <boost/uuid/uuid_io.hpp>

#include "common/utils/uuid.h"

namespace tarsel::context {

ConnContext::ConnContext(common::net::conn::ConnPtr conn, constant::MetadataPtr metadata)
    : id_(boost::uuids::to_string(common::utils::NewUUIDV4())),
      metadata_(std::move(metadata)),
      conn_(common::net::NewBufferedConn(std::move(conn))) {}

std::shared_ptr<ConnContext> NewConnContext(common::net::conn::ConnPtr conn,
                                            constant::MetadataPtr metadata) {
  return std::make_shared<ConnContext>(std::move(conn), std::move(metadata));
}

DNSContext::DNSContext(ContextPtr ctx) : ctx_(std::move(ctx)) {}

std::string DNSContext::ID() const {
  std::call_once(id_once_, [this] { id_ = boost::uuids::to_string(common::utils::NewUUIDV4()); });
  return id_;
}

}  // namespace tarsel::context
