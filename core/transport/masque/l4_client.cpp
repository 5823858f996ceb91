#include "transport/masque/l4_client.h"

#include "common/net/conn/give_up_at.h"
#include "common/net/conn/on_executor.h"
#include "transport/quic/http3/request_stream_conn.h"

namespace tarsel::transport::masque {

namespace {

using nc::OnExecutor;
using quic::http3::Headers;
using quic::http3::LiveSession;

std::string L4StatusOf(const Headers& headers) {
  for (const auto& [name, value] : headers)
    if (name == ":status") return value;
  return "";
}

// The request on the session's executor: the stream, or why there is none. `opened` tells
// whether the stream itself could be opened (else the connection is of no use).
nc::Task<Result<nc::ConnPtr>> L4Connect(std::shared_ptr<LiveSession> live, std::string target,
                                        nc::Deadline deadline, bool* opened) {
  if (Error ended = live->Ended()) co_return ended;
  auto stream = live->Request({{":method", "CONNECT"}, {":authority", target}}, true);
  if (!stream) co_return stream.error();
  *opened = true;
  nc::GiveUpAt give_up(live->Quic().get_executor(), deadline,
                       [live, id = *stream] { live->Cancel(id); });
  auto head = co_await live->Head(*stream);
  give_up.Done();
  if (!head) {
    live->Cancel(*stream);
    co_return head.error();
  }
  const std::string status = L4StatusOf(*head);
  if (status.size() != 3 || status[0] != '2') {
    live->Cancel(*stream);
    co_return Errorf("CONNECT rejected with status %s", status);
  }
  co_return nc::ConnPtr(std::make_shared<quic::http3::RequestStreamConn>(live, *stream));
}

}  // namespace

L4Client::L4Client(DialQuicFn dial, context::cancel::ContextPtr run_ctx)
    : shared_(std::move(dial), std::move(run_ctx)) {}

nc::Task<Result<nc::ConnPtr>> L4Client::DialContext(context::cancel::ContextPtr ctx,
                                                    std::string target) {
  auto self = shared_from_this();
  auto live = co_await shared_.Get(ctx);
  if (!live) co_return live.error();
  bool opened = false;
  nc::Deadline deadline = ctx->Deadline();
  if (deadline == nc::kNoDeadline) deadline = nc::Clock::now() + std::chrono::seconds(30);
  auto c = co_await OnExecutor((*live)->Quic().get_executor(),
                               L4Connect(*live, std::move(target), deadline, &opened));
  // A connection that cannot open streams any more is dropped: the next dial makes a new one.
  if (!c && !opened) shared_.Drop(*live);
  co_return c;
}

void L4Client::Close() {
  shared_.Close();
}

}  // namespace tarsel::transport::masque
