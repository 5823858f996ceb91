#pragma once
// The L4 proxy mode of a MASQUE client: each TCP connection is one plain HTTP/3 CONNECT
// (RFC 9114 section 4.4) to a literal IP and port, and all of them share one QUIC connection
// (a shared session: dialled when the first stream needs it, again after a stream could not be
// opened on it).
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "context/cancel/context.h"
#include "transport/quic/http3/shared_session.h"

namespace tarsel::transport::masque {

namespace nc = common::net::conn;

class L4Client : public std::enable_shared_from_this<L4Client> {
 public:
  using DialQuicFn = quic::http3::SharedSession::DialQuicFn;
  // No connection is dialled once `run_ctx` has ended.
  L4Client(DialQuicFn dial, context::cancel::ContextPtr run_ctx);

  // A stream to `target` ("host:port"); a refusal reads "CONNECT rejected with status <n>".
  nc::Task<Result<nc::ConnPtr>> DialContext(context::cancel::ContextPtr ctx, std::string target);
  // Closes the shared connection (in the background); streams on it end.
  void Close();
  // QUIC connections dialled so far, for tests.
  int Dials() const { return shared_.Dials(); }

 private:
  quic::http3::SharedSession shared_;
};

}  // namespace tarsel::transport::masque
