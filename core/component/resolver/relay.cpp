#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "common/pool/allocator.h"
#include "component/dns/message/edns.h"
#include "component/resolver/resolver.h"

namespace tarsel::component::resolver {

using dns::message::Message;
namespace conn = common::net::conn;

namespace {

constexpr size_t kMaxStreamQuery = 16384;
constexpr auto kRelayTimeout = std::chrono::seconds(5);

// Makes `answer` a reply to `query`: same id and opcode, response bit set, for a standard
// query the recursion-desired and checking-disabled bits copied, and the query's first
// question as its only question. The response code stays.
void SetReply(Message& answer, const Message& query) {
  answer.header.id = query.header.id;
  answer.header.response = true;
  answer.header.opcode = query.header.opcode;
  if (query.header.opcode == dns::message::opcode::kQuery) {
    answer.header.recursion_desired = query.header.recursion_desired;
    answer.header.checking_disabled = query.header.checking_disabled;
  }
  answer.question.clear();
  if (!query.question.empty()) answer.question.push_back(query.question.front());
}

// Reads exactly p.size() bytes.
awaitable<Error> ReadFull(conn::Conn& c, std::span<uint8_t> p) {
  size_t got = 0;
  while (got < p.size()) {
    conn::IoResult r = co_await c.Read(p.subspan(got));
    got += r.n;
    if (r.err) co_return r.err;
  }
  co_return Error();
}

// Gives the pool block back on every way out.
struct PooledBlock {
  common::pool::Slice slice;
  explicit PooledBlock(size_t n) : slice(common::pool::Get(static_cast<int64_t>(n))) {}
  ~PooledBlock() { (void)common::pool::Put(slice); }
  PooledBlock(const PooledBlock&) = delete;
  PooledBlock& operator=(const PooledBlock&) = delete;
};

}  // namespace

uint16_t RequestUDPSize(const Message& msg) {
  if (const auto* opt = dns::message::FindOpt(msg)) return dns::message::OptUdpSize(*opt);
  return dns::message::kEdnsDefaultUdpSize;
}

awaitable<Result<Message>> ServeMsg(Message msg) {
  auto service = DefaultService.load();
  if (!service) co_return ErrIPNotFound;
  co_return co_await service->ServeMsg(std::move(msg));
}

awaitable<Result<std::vector<uint8_t>>> relayDnsPacket(std::vector<uint8_t> query,
                                                       size_t size_limit) {
  auto parsed = dns::message::Unpack(query);
  if (!parsed) co_return parsed.error();
  const Message& request = *parsed;

  auto served = co_await ServeMsg(request);
  Message answer;
  if (!served) {
    SetReply(answer, request);
    answer.header.rcode = dns::message::rcode::kServerFailure;
    co_return dns::message::Pack(answer, true);
  }
  answer = std::move(*served);
  SetReply(answer, request);
  if (size_limit > 0) {
    size_t limit = std::min<size_t>(size_limit, RequestUDPSize(request));
    if (Error err = dns::message::Truncate(answer, limit)) co_return err;
  }
  co_return dns::message::Pack(answer, true);
}

awaitable<Result<std::vector<uint8_t>>> RelayDnsPacket(std::vector<uint8_t> query) {
  co_return co_await relayDnsPacket(std::move(query), 2048);
}

awaitable<Error> RelayDnsConn(conn::ConnPtr c, std::chrono::steady_clock::duration read_timeout) {
  using namespace boost::asio::experimental::awaitable_operators;
  PooledBlock buffer(kMaxStreamQuery);
  struct CloseOnExit {
    conn::Conn& c;
    ~CloseOnExit() { (void)c.Close(); }
  } closer{*c};

  for (;;) {
    if (read_timeout > std::chrono::steady_clock::duration::zero()) {
      (void)c->SetReadDeadline(std::chrono::steady_clock::now() + read_timeout);
    }
    uint8_t prefix[2];
    if (co_await ReadFull(*c, prefix)) co_return Error();
    const size_t length = (size_t{prefix[0]} << 8) | prefix[1];
    if (length > kMaxStreamQuery) co_return Error();
    std::span<uint8_t> query(buffer.slice.data, length);
    if (co_await ReadFull(*c, query)) co_return Error();

    // The service gets 5 seconds for one answer.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kRelayTimeout);
    auto raced = co_await (relayDnsPacket(std::vector<uint8_t>(query.begin(), query.end()), 0) ||
                           timer.async_wait(boost::asio::use_awaitable));
    if (raced.index() == 1) co_return conn::kTimeout;
    auto answer = std::get<0>(std::move(raced));
    if (!answer) co_return answer.error();

    PooledBlock framed(answer->size() + 2);
    framed.slice.data[0] = static_cast<uint8_t>(answer->size() >> 8);
    framed.slice.data[1] = static_cast<uint8_t>(answer->size());
    std::memcpy(framed.slice.data + 2, answer->data(), answer->size());
    conn::IoResult written = co_await c->Write(framed.slice.bytes());
    if (written.err) co_return written.err;
  }
}

}  // namespace tarsel::component::resolver
