#pragma once
// The records that travel with one accepted TCP connection and with one DNS request.
#include <memory>
#include <mutex>
#include <string>

#include "common/net/buffered_conn.h"
#include "constant/metadata.h"
#include "constant/tunnel.h"
#include "context/cancel/context.h"

namespace tarsel::context {

using cancel::Context;
using cancel::ContextPtr;

// One accepted TCP connection on its way into the tunnel, with a random version 4 id and the
// connection made peekable.
class ConnContext final : public constant::ConnContext {
 public:
  ConnContext(common::net::conn::ConnPtr conn, constant::MetadataPtr metadata);
  std::string ID() const override { return id_; }
  constant::MetadataPtr Metadata() const override { return metadata_; }
  common::net::conn::ConnPtr Conn() const override { return conn_; }

 private:
  std::string id_;
  constant::MetadataPtr metadata_;
  std::shared_ptr<common::net::BufferedConn> conn_;
};

std::shared_ptr<ConnContext> NewConnContext(common::net::conn::ConnPtr conn,
                                            constant::MetadataPtr metadata);

// The context of one DNS request: its cancellation context, a random id, and how it was
// answered ("raw", "fakeip", "host"; empty at first). The id is drawn when first asked for:
// most requests never read it, and drawing it cost a fifth of a cached answer's time.
class DNSContext {
 public:
  explicit DNSContext(ContextPtr ctx);
  const ContextPtr& Ctx() const { return ctx_; }
  std::string ID() const;
  void SetType(std::string tp) { tp_ = std::move(tp); }
  std::string Type() const { return tp_; }

 private:
  ContextPtr ctx_;
  mutable std::once_flag id_once_;
  mutable std::string id_;
  std::string tp_;
};

}  // namespace tarsel::context
