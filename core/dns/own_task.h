#pragma once
// An exchange on a task of its own: the caller's cancellation ends the wait at once, while the
// exchange goes on to its end by itself (the clients keep or drop their connection as it ends).
#include <memory>
#include <optional>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/dns/message/message.h"

namespace tarsel::dns {

// Starts `exchanging` on the current executor, with `owner` (the client whose exchange it is)
// held until it ends, and waits for its answer; nothing when the wait is cancelled. The answer
// travels in a channel of one slot, so that the task never waits for a caller that has gone.
common::net::conn::Task<std::optional<Result<component::dns::message::Message>>> AwaitOnOwnTask(
    std::shared_ptr<const void> owner,
    common::net::conn::Task<Result<component::dns::message::Message>> exchanging);

}  // namespace tarsel::dns
