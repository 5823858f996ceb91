/*
 * Acts as a UDP connection without owning a socket. A write starts an Answer task, which runs the
 * lookup and then waits for the queue's single slot; both read methods take from that slot through
 * Next. Connection and tasks meet in a shared State that lives until the last of them is gone, and
 * it needs no lock because they run on one executor. Closing wakes both sides, which look at the
 * closed flag again before they touch the queue.
 */
#include "adapter/outbound/dns_packet_conn.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <optional>

#include "common/net/conn/waiters.h"
#include "component/dns/message/message.h"
#include "component/resolver/resolver.h"

namespace tarsel::adapter::outbound {

namespace nc = common::net::conn;

namespace {

struct dnsPacket {
  std::vector<uint8_t> data;
  nc::Addr addr;
};

// Shared by the connection and its answering tasks; used on the connection's executor only.
struct State {
  bool closed = false;
  std::optional<dnsPacket> response;  // the one-entry queue
  nc::Waiters readable;               // an answer was queued, or the connection closed
  nc::Waiters writable;               // the queue was emptied, or the connection closed
};

// The server-failure answer to a query whose lookup ran out of time.
Result<std::vector<uint8_t>> ServerFailure(const std::vector<uint8_t>& query) {
  // An undecodable query has no ID to reply to, so the error is passed on and Answer stays silent.
  auto request = component::dns::message::Unpack(query);
  if (!request) return request.error();
  component::dns::message::Message answer;
  // The ID, the opcode and the first question come from the query, so the client can match the
  // failure to it.
  answer.header.id = request->header.id;
  answer.header.response = true;
  answer.header.opcode = request->header.opcode;
  answer.header.recursion_desired = request->header.recursion_desired;
  answer.header.rcode = component::dns::message::rcode::kServerFailure;
  if (!request->question.empty()) answer.question.push_back(request->question.front());
  return component::dns::message::Pack(answer, true);
}

// The arguments are taken by value because the coroutine outlives the WriteTo call that started
// it.
Task<void> Answer(std::shared_ptr<State> state, std::vector<uint8_t> query, nc::Addr addr) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kDnsAnswerTimeout);
  // The first to finish wins and the other is cancelled: index 0 is the lookup, index 1 the timer.
  // A lookup that returns an error also counts as finished, so it leads to silence and not to a
  // server failure.
  auto raced = co_await (component::resolver::relayDnsPacket(query, kDnsPacketLimit) ||
                         timer.async_wait(boost::asio::use_awaitable));
  Result<std::vector<uint8_t>> answer =
      raced.index() == 0 ? std::get<0>(std::move(raced)) : ServerFailure(query);
  // Something that is no DNS message gets no answer.
  if (!answer) co_return;
  // A loop, since another answer may take the slot between the wake and this task's turn.
  while (state->response && !state->closed)
    co_await state->writable.Wait();
  if (state->closed) co_return;
  state->response = dnsPacket{std::move(*answer), std::move(addr)};
  state->readable.Wake();
}

class dnsPacketConn final : public nc::PacketConn {
 public:
  explicit dnsPacketConn(nc::Executor ex) : ex_(std::move(ex)), state_(std::make_shared<State>()) {}
  // Without this, Answer tasks waiting for the slot would wait on with no reader left to empty it.
  ~dnsPacketConn() override { Close(); }

  nc::Executor get_executor() override { return ex_; }

  Task<nc::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    auto packet = co_await Next();
    if (!packet) co_return nc::ReadFromResult{0, {}, nc::kClosed};
    // A short buffer cuts the answer and the rest is lost: with room for 512 bytes, a 700-byte
    // answer yields 512.
    size_t n = std::min(p.size(), packet->data.size());
    std::memcpy(p.data(), packet->data.data(), n);
    co_return nc::ReadFromResult{n, packet->addr, {}};
  }

  Task<nc::PacketRead> WaitReadFrom() override {
    auto packet = co_await Next();
    if (!packet) co_return nc::PacketRead{{}, {}, nc::kClosed};
    // Sized to the answer, so nothing is cut here, unlike in ReadFrom.
    auto buffer = common::buf::Buffer::FromPool(packet->data.size());
    std::memcpy(buffer.FreeBytes().data(), packet->data.data(), packet->data.size());
    buffer.Extend(packet->data.size());
    co_return nc::PacketRead{std::move(buffer), packet->addr, {}};
  }

  Task<nc::IoResult> WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) override {
    if (state_->closed) co_return nc::IoResult{0, nc::kClosed};
    // Dropped like a lost datagram, yet reported as sent: 2048 bytes still pass, 2049 do not.
    if (p.size() > kDnsPacketLimit) co_return nc::IoResult{p.size(), {}};
    boost::asio::co_spawn(ex_, Answer(state_, std::vector<uint8_t>(p.begin(), p.end()), addr),
                          boost::asio::detached);
    co_return nc::IoResult{p.size(), {}};
  }

  Error Close() override {
    // Set before the wakes, because the woken loops test the flag and would otherwise go back to
    // waiting.
    state_->closed = true;
    state_->readable.Wake();
    state_->writable.Wake();
    return {};
  }
  nc::Addr LocalAddr() override {
    return nc::Addr::Udp(boost::asio::ip::make_address_v4("127.0.0.1"), 53);
  }
  // Accepted without effect; a read here ends with an answer or with Close.
  Error SetReadDeadline(nc::Deadline) override { return {}; }
  Error SetWriteDeadline(nc::Deadline) override { return {}; }

 private:
  // The next queued answer; none once the connection is closed.
  Task<std::optional<dnsPacket>> Next() {
    while (!state_->response && !state_->closed)
      co_await state_->readable.Wait();
    // Close wins over a queued answer, which is then left unread.
    if (state_->closed) co_return std::nullopt;
    std::optional<dnsPacket> packet = std::move(state_->response);
    // Moving out of an optional leaves it engaged, so without the reset the slot would still count
    // as full.
    state_->response.reset();
    state_->writable.Wake();
    co_return packet;
  }

  nc::Executor ex_;
  std::shared_ptr<State> state_;
};

}  // namespace

nc::PacketConnPtr NewDnsPacketConn(nc::Executor ex) {
  return std::make_shared<dnsPacketConn>(std::move(ex));
}

}  // namespace tarsel::adapter::outbound
