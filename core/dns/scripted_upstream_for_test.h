/*
 * One coroutine loops on the socket, counts each readable query and looks up its scripted reply,
 * then hands both to a task of their own that waits, builds and sends the answer. The test's
 * thread scripts and counts while the io_context's thread serves, so the two maps are shared under
 * one mutex. Script a question before it is asked, since the reply is chosen when the query
 * arrives.
 */
#pragma once
// A UDP DNS server on 127.0.0.1 for resolver tests, whose answers the test scripts per
// question name and type: addresses, TXT strings, a response code, a delay, or silence. It
// counts the queries it receives. It serves on the io_context it is given.
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "component/dns/message/message.h"
#include "dns/config/nameserver.h"

namespace tarsel::dns::testing {

// Left at its defaults this is a success code with no records, which differs from the NXDOMAIN an
// unscripted question gets.
struct Reply {
  std::vector<std::string> addresses{};  // A or AAAA records, by the address's family
  std::vector<std::string> txt{};        // one TXT record of these strings
  uint16_t rcode = component::dns::message::rcode::kSuccess;
  std::chrono::milliseconds delay{0};
  bool silent = false;
};

class ScriptedUpstream {
 public:
  // The socket is bound while the state is built, so the port is known before the io_context runs.
  explicit ScriptedUpstream(boost::asio::io_context& io) : state_(std::make_shared<State>(io)) {
    boost::asio::co_spawn(io, Serve(state_), boost::asio::detached);
  }
  ScriptedUpstream(const ScriptedUpstream&) = delete;
  ScriptedUpstream& operator=(const ScriptedUpstream&) = delete;
  // Closing ends the pending receive with an error, which ends the loop. The coroutines hold their
  // own reference to the state, so it outlives this object until they are done.
  ~ScriptedUpstream() {
    boost::system::error_code ec;
    state_->socket.close(ec);
  }

  // `name` without the trailing dot. An unscripted question gets NXDOMAIN.
  void Script(const std::string& name, uint16_t qtype, Reply reply) {
    std::lock_guard guard(state_->mu);
    // Scripting the same question again replaces its reply but keeps its count.
    state_->replies[{name + ".", qtype}] = std::move(reply);
  }
  int Queries(const std::string& name, uint16_t qtype) const {
    std::lock_guard guard(state_->mu);
    // Queries are counted on arrival, so silent and still delayed ones are included.
    auto it = state_->counts.find({name + ".", qtype});
    return it == state_->counts.end() ? 0 : it->second;
  }
  int AllQueries() const {
    std::lock_guard guard(state_->mu);
    int n = 0;
    for (const auto& [key, count] : state_->counts)
      n += count;
    return n;
  }
  uint16_t Port() const { return state_->socket.local_endpoint().port(); }
  NameServer Server() const {
    NameServer ns;
    ns.Net = "udp";
    ns.Addr = "127.0.0.1:" + std::to_string(Port());
    return ns;
  }

 private:
  using udp = boost::asio::ip::udp;
  using Key = std::pair<std::string, uint16_t>;

  struct State {
    explicit State(boost::asio::io_context& io)
        : socket(io, udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {}
    udp::socket socket;
    // Guards the two maps, not the socket.
    mutable std::mutex mu;
    std::map<Key, Reply> replies;
    std::map<Key, int> counts;
  };

  static component::dns::message::Message Answer(const component::dns::message::Message& query,
                                                 const Reply& reply) {
    // Starting from a copy keeps the query's header fields and question, by which a client matches
    // the answer.
    component::dns::message::Message answer = query;
    answer.header.response = true;
    answer.header.recursion_available = true;
    answer.header.rcode = reply.rcode;
    const std::string& name = query.question.front().name;
    for (const auto& text : reply.addresses) {
      auto ip = boost::asio::ip::make_address(text);
      if (ip.is_v4())
        answer.answer.push_back(
            component::dns::message::MakeRecord(name, 300, component::dns::message::A{ip.to_v4()}));
      else
        answer.answer.push_back(component::dns::message::MakeRecord(
            name, 300, component::dns::message::AAAA{ip.to_v6()}));
    }
    if (!reply.txt.empty())
      answer.answer.push_back(
          component::dns::message::MakeRecord(name, 300, component::dns::message::TXT{reply.txt}));
    return answer;
  }

  // Everything is taken by value because the task outlives the loop iteration that started it.
  static boost::asio::awaitable<void> Respond(std::shared_ptr<State> state, udp::endpoint peer,
                                              component::dns::message::Message query, Reply reply) {
    if (reply.silent) co_return;
    if (reply.delay.count() > 0) {
      boost::asio::steady_timer timer(state->socket.get_executor(), reply.delay);
      co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    auto wire = component::dns::message::Pack(Answer(query, reply));
    if (!wire) co_return;
    // The packed bytes stay in this coroutine's frame until the send ends; a send error is
    // dropped.
    co_await state->socket.async_send_to(boost::asio::buffer(*wire), peer,
                                         boost::asio::as_tuple(boost::asio::use_awaitable));
  }

  static boost::asio::awaitable<void> Serve(std::shared_ptr<State> state) {
    std::vector<uint8_t> buf(4096);
    for (;;) {
      udp::endpoint peer;
      auto [ec, n] = co_await state->socket.async_receive_from(
          boost::asio::buffer(buf), peer, boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
      auto query = component::dns::message::Unpack(std::span<const uint8_t>(buf.data(), n));
      if (!query || query->question.empty()) continue;
      // The key is copied out before the query is moved into its task.
      Key key{query->question.front().name, query->question.front().qtype};
      Reply reply;
      reply.rcode = component::dns::message::rcode::kNameError;
      {
        std::lock_guard guard(state->mu);
        ++state->counts[key];
        if (auto it = state->replies.find(key); it != state->replies.end()) reply = it->second;
      }
      // A separate task keeps a delay from blocking the loop: with AAAA delayed 3 s and A not at
      // all, the A answer still leaves at once.
      boost::asio::co_spawn(state->socket.get_executor(),
                            Respond(state, peer, std::move(*query), std::move(reply)),
                            boost::asio::detached);
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace tarsel::dns::testing
