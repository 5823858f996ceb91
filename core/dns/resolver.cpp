/*
 * Answers DNS questions from a cache or from groups of upstream clients. A question enters at
 * ExchangeContext, which tries the cache and then joins or starts a shared flight in
 * exchangeWithoutCache; the flight's lookup picks policy, main or fallback clients, and
 * batchExchange asks them. Address lookups of host names and ResolveECH build a query and take the
 * same path. Flights and refreshes hold the resolver through shared_from_this, so a Resolver must
 * be owned by a shared_ptr, and they go on after their caller has left. NewResolver wires the
 * groups together.
 */
#include "dns/resolver.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <random>

#include "common/net/conn/errors.h"
#include "common/picker/picker.h"
#include "common/strfmt/sprintf.h"
#include "common/taskgroup/exception_error.h"
#include "constant/rule.h"
#include "dns/debug_log.h"
#include "dns/transform.h"
#include "log/log.h"

namespace tarsel::dns {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using component::resolver::ErrIPNotFound;
using component::resolver::ErrIPVersion;

namespace {

// Hands errors back as values instead of throwing them, so a cancelled wait shows up as a set
// `ec`. In a `||` of two waits it also means that the first to finish wins, even if it failed.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kDnsTimeout = std::chrono::seconds(5);

const Error ErrNoQuestion = Error::New("should have one question at least");
const Error ErrAllFailed = Error::New("all DNS requests failed");
const Error ErrNoECH = Error::New("no ECH config found in DNS records");

// What one asynchronous exchange hands back.
struct result {
  // Null whenever Err is set, so Err has to be checked before this is read.
  std::shared_ptr<Message> Msg;
  Error Err;
};
using ResultChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, result)>;

// The name without its trailing dots, as policies and filters match it: "example.com." gives
// "example.com". The root "." gives an empty string, which matchPolicy and shouldOnlyQueryFallback
// treat as no match.
std::string Domain(const Message& msg) {
  if (msg.question.empty()) return {};
  std::string name = msg.question.front().name;
  while (!name.empty() && name.back() == '.')
    name.pop_back();
  return name;
}

uint16_t NewId() {
  // One generator per thread, so drawing an id needs no lock.
  thread_local std::mt19937 rng{std::random_device{}()};
  return static_cast<uint16_t>(rng());
}

Message MakeQuery(std::string host, uint16_t qtype) {
  // "host" and "host." become the same question, so they share a flight and a cache entry.
  if (!host.ends_with('.')) host += '.';
  return Message::Query(NewId(), std::move(host), qtype);
}

std::shared_ptr<ResultChannel> asyncExchange(asio::any_io_executor ex,
                                             std::vector<ClientPtr> clients, Message msg) {
  // The one slot lets the task deliver before anyone receives, and finish when nobody ever does.
  // ipExchange relies on both: it starts the fallback early and may drop its channel unread.
  auto channel = std::make_shared<ResultChannel>(ex, 1);
  asio::co_spawn(
      ex,
      [channel, clients = std::move(clients), msg = std::move(msg)]() -> awaitable<void> {
        BatchResult r = co_await batchExchange(clients, msg);
        result out;
        if (!r.err) out.Msg = std::make_shared<Message>(std::move(r.msg));
        out.Err = r.err;
        channel->try_send(boost::system::error_code{}, std::move(out));
      },
      asio::detached);
  return channel;
}

awaitable<result> Receive(ResultChannel& channel) {
  auto [ec, r] = co_await channel.async_receive(kUseTuple);
  if (ec) co_return result{nullptr, ErrCanceled};
  co_return std::move(r);
}

Result<Message> ToResult(result r) {
  if (r.Err) return r.Err;
  return std::move(*r.Msg);
}

std::string LocalTime(Clock::time_point t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // The format gives 19 characters and a terminator, well within the buffer.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Exchanges with a single upstream are bounded by kDnsTimeout like a race of several, without
// a timer each: one task per execution context looks every kExpiryTick while any is running
// and cancels those whose time is up. Each runs on a strand of its own, where its cancellation
// is emitted; it fails soon after, as every client ends an exchange whose caller is cancelled.
constexpr auto kExpiryTick = std::chrono::milliseconds(250);

// One exchange as shared by its three users: the waiting exchangeOne, the completion handler and
// the expiry queue. The first two own it, while the queue holds a weak pointer, so a finished
// exchange is not kept alive until its deadline.
struct OneExchange {
  explicit OneExchange(const asio::any_io_executor& ex)
      : strand(asio::make_strand(ex)), done(ex, 1) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
  // A concurrent channel, since the answer is sent from the strand while the receiver waits on the
  // caller's executor.
  ResultChannel done;
};

// Held by shared_ptr from both the service and the ticking task, so the task's pointer stays valid
// whichever of them is destroyed first. `mu` guards both fields.
struct ExpiryState {
  std::mutex mu;
  // In the order of their deadlines, as every exchange gets the same time.
  std::deque<std::pair<Clock::time_point, std::weak_ptr<OneExchange>>> waiting;
  // True while a TickExpiry task serves this state. It changes under `mu` together with the look
  // at `waiting`, so a new entry is either seen by the running task or starts another one.
  bool ticking = false;
};

// Asio creates one instance per execution context, at the first use_service call, which gives each
// context its own queue and ticking task.
class ExchangeExpiry : public asio::execution_context::service {
 public:
  using key_type = ExchangeExpiry;
  static inline asio::execution_context::id id;
  explicit ExchangeExpiry(asio::execution_context& context) : service(context) {}
  const std::shared_ptr<ExpiryState> state = std::make_shared<ExpiryState>();

 private:
  // The ticking task, if any, goes with the context's other tasks.
  void shutdown() override {}
};

void Cancel(const std::shared_ptr<OneExchange>& one) {
  // A cancellation_signal must not be emitted while another thread works with its slot, so the
  // emission is posted to the strand on which the exchange runs. The captured pointer keeps the
  // signal alive until then.
  asio::post(one->strand, [one] { one->signal.emit(asio::cancellation_type::terminal); });
}

// Cancels overdue exchanges and ends when the queue is empty. With a 250 ms tick an exchange gets
// up to a tick more than its 5 s: one due at 5.1 s, with looks at 5.0 s and 5.25 s, is cancelled
// at the latter.
awaitable<void> TickExpiry(std::shared_ptr<ExpiryState> state) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(kExpiryTick);
    co_await timer.async_wait(kUseTuple);
    // Filled under the lock and cancelled after it is released, so no work is posted while other
    // threads wait to queue their exchanges.
    std::vector<std::shared_ptr<OneExchange>> expired;
    bool idle = false;
    {
      std::lock_guard lock(state->mu);
      const auto now = Clock::now();
      while (!state->waiting.empty()) {
        auto one = state->waiting.front().second.lock();
        // The first live entry that still has time ends the scan, as those behind it are due no
        // earlier. Entries whose exchange is already gone are dropped from the front whatever
        // their deadline.
        if (one && state->waiting.front().first > now) break;
        if (one) expired.push_back(std::move(one));
        state->waiting.pop_front();
      }
      // Must happen under the same lock as the emptiness check. Otherwise WatchExpiry could add an
      // entry in between, still see `ticking` as true, and leave that entry with no task to cancel
      // it.
      if (state->waiting.empty()) state->ticking = false;
      idle = !state->ticking;
    }
    for (const auto& one : expired)
      Cancel(one);
    if (idle) co_return;
  }
}

void WatchExpiry(const asio::any_io_executor& ex, const std::shared_ptr<OneExchange>& one) {
  auto& expiry = asio::use_service<ExchangeExpiry>(asio::query(ex, asio::execution::context));
  auto state = expiry.state;
  {
    std::lock_guard lock(state->mu);
    // The deadline is taken under the lock; taken before it, two threads could queue theirs in the
    // wrong order and the scan in TickExpiry would stop too early.
    state->waiting.emplace_back(Clock::now() + kDnsTimeout, one);
    if (state->ticking) return;
    state->ticking = true;
  }
  asio::co_spawn(ex, TickExpiry(std::move(state)), asio::detached);
}

// Asks one upstream and turns its failure codes into errors. A normal return always fills the
// optional, so batchExchange reads it unchecked. It exists because co_spawn has to pass some
// default value beside an exception, and here that is an empty optional.
awaitable<std::optional<Result<Message>>> AskOne(ClientPtr c, std::shared_ptr<const Message> msg) {
  using Out = std::optional<Result<Message>>;
  const std::string domain = DebugLogged() ? Domain(*msg) : std::string();
  if (DebugLogged()) {
    log::Debugln("[DNS] resolve %s %s from %s", domain,
                 msg->question.empty()
                     ? ""
                     : component::dns::message::TypeToString(msg->question.front().qtype),
                 c->Address());
  }
  auto answer = co_await c->ExchangeContext(*msg);
  if (!answer) co_return Out(answer.error());
  uint16_t code = answer->header.rcode;
  // These two codes say that this server could not or would not answer, so they count as errors
  // and another upstream may still win. Other codes are answers: name_error (3) wins a race,
  // refused (5) does not.
  if (code == component::dns::message::rcode::kServerFailure ||
      code == component::dns::message::rcode::kRefused)
    co_return Out(Error::New("server failure: " + component::dns::message::RcodeToString(code)));
  if (DebugLogged())
    log::Debugln("[DNS] %s --> %s from %s", domain, msgToLogString(*answer), c->Address());
  co_return Out(std::move(answer));
}

// The batch of one upstream: no race to run, only the time-out to keep.
awaitable<BatchResult> exchangeOne(ClientPtr c, std::shared_ptr<const Message> msg) {
  auto ex = co_await asio::this_coro::executor;
  auto one = std::make_shared<OneExchange>(ex);
  // The queue keeps only a weak pointer, so `one` has to stay owned by this frame and by the
  // handler below.
  WatchExpiry(ex, one);
  // Running on the strand puts the exchange and its cancellation in sequence. The handler owns
  // `one`, so it can still store its outcome after this function has returned.
  asio::co_spawn(one->strand, AskOne(std::move(c), std::move(msg)),
                 asio::bind_cancellation_slot(
                     one->signal.slot(),
                     [one](std::exception_ptr thrown, std::optional<Result<Message>> answer) {
                       result out;
                       // Checked first, as an exception comes with an empty optional that would
                       // otherwise pass for a cancellation.
                       if (thrown)
                         out.Err = common::taskgroup::ErrorOfException(thrown);
                       else if (!answer)
                         out.Err = ErrCanceled;
                       else if (!*answer)
                         out.Err = answer->error();
                       else
                         out.Msg = std::make_shared<Message>(std::move(**answer));
                       one->done.try_send(boost::system::error_code{}, std::move(out));
                     }));
  auto [ec, r] = co_await one->done.async_receive(kUseTuple);
  if (ec) {
    // The caller gave up: so does the exchange.
    Cancel(one);
    r.Err = ErrCanceled;
  }
  if (!r.Err) co_return BatchResult{std::move(*r.Msg), true, {}};
  // Worded and wrapped like the failure of a race, so callers needn't know how many upstreams were
  // asked.
  co_return BatchResult{{}, false, Errorf("%w, first error: %w", ErrAllFailed, r.Err)};
}

}  // namespace

// Copies the client list of the matching node. A domain that matches with an empty list looks the
// same to matchPolicy as no match, and the next policy is tried.
std::vector<ClientPtr> domainTriePolicy::Match(const std::string& domain) const {
  if (const auto* node = trie_->Search(domain)) return node->Data();
  return {};
}

std::vector<ClientPtr> domainMatcherPolicy::Match(const std::string& domain) const {
  if (matcher_->MatchDomain(domain)) return dnsClients_;
  return {};
}

awaitable<BatchResult> batchExchange(std::vector<ClientPtr> clients, Message msg) {
  // A lone rcodeClient is left to the loop below, which returns its code as an answer; AskOne
  // would turn a configured "refused" into an error.
  if (clients.size() == 1 && !std::dynamic_pointer_cast<rcodeClient>(clients.front())) {
    auto shared = std::make_shared<const Message>(std::move(msg));
    co_return co_await exchangeOne(clients.front(), std::move(shared));
  }
  auto ex = co_await asio::this_coro::executor;
  auto picker = common::picker::Picker<std::shared_ptr<Message>>::WithTimeout(ex, kDnsTimeout);
  auto shared = std::make_shared<const Message>(std::move(msg));
  for (const auto& c : clients) {
    // A fixed-code client decides the batch as soon as the loop reaches it: for the list {A,
    // rcode, B}, A has been started and is given up, and B is never asked. The answer is marked as
    // not cacheable.
    if (std::dynamic_pointer_cast<rcodeClient>(c)) {
      auto answer = co_await c->ExchangeContext(*shared);
      picker.Close();
      if (!answer) co_return BatchResult{{}, false, answer.error()};
      co_return BatchResult{std::move(*answer), false, {}};
    }
    picker.Go([c, shared]() -> awaitable<Result<std::shared_ptr<Message>>> {
      std::optional<Result<Message>> answer = co_await AskOne(c, shared);
      if (!*answer) co_return answer->error();
      co_return std::make_shared<Message>(std::move(**answer));
    });
  }
  std::shared_ptr<Message> winner = co_await picker.Wait();
  picker.Close();
  if (winner) co_return BatchResult{std::move(*winner), true, {}};
  // The first upstream error tells more than the general one, which stands alone when no upstream
  // reported any.
  if (Error first = picker.Error())
    co_return BatchResult{{}, false, Errorf("%w, first error: %w", ErrAllFailed, first)};
  co_return BatchResult{{}, false, ErrAllFailed};
}

void Resolver::ClearCache() {
  if (cache_) cache_->Clear();
}

void Resolver::ResetConnection() {
  for (const auto& c : main_)
    c->ResetConnection();
  for (const auto& c : fallback_)
    c->ResetConnection();
  // NewResolver gives the default resolver to Main alone, so Resolvers::ResetConnection reaches it
  // once through Main.
  if (defaultResolver_) defaultResolver_->ResetConnection();
}

awaitable<Result<Addresses>> Resolver::LookupIPv4(std::string host) {
  return lookupIP(std::move(host), component::dns::message::type::kA);
}

awaitable<Result<Addresses>> Resolver::LookupIPv6(std::string host) {
  return lookupIP(std::move(host), component::dns::message::type::kAAAA);
}

// Asks for both families at once, IPv6 in a task of its own and IPv4 in this one, and lists IPv4
// addresses first.
awaitable<Result<Addresses>> Resolver::LookupIP(std::string host) {
  using V6Channel =
      asio::experimental::concurrent_channel<void(boost::system::error_code, Addresses)>;
  auto ex = co_await asio::this_coro::executor;
  auto v6 = std::make_shared<V6Channel>(ex, 1);
  asio::co_spawn(
      ex,
      [self = shared_from_this(), host, v6]() -> awaitable<void> {
        auto ips = co_await self->lookupIP(host, component::dns::message::type::kAAAA);
        // Closing drops a value still in the channel: an answer that came before the IPv4
        // one would be lost. Only a failure closes it.
        if (ips)
          v6->try_send(boost::system::error_code{}, std::move(*ips));
        else
          v6->close();
      },
      asio::detached);

  auto v4 = co_await lookupIP(host, component::dns::message::type::kA);
  // The grace period starts once IPv4 has finished. With 100 ms and an IPv4 answer after 30 ms,
  // IPv6 has until about 130 ms; if it came earlier, it is taken from the channel without a wait.
  asio::steady_timer timer(
      ex, ipv6Timeout_.count() > 0 ? ipv6Timeout_ : std::chrono::milliseconds(100));
  auto first = co_await (v6->async_receive(kUseTuple) || timer.async_wait(kUseTuple));
  if (first.index() == 0) {
    auto& [ec, ips6] = std::get<0>(first);
    if (!ec) {
      // A failed IPv4 lookup is no error here, as the IPv6 addresses stand on their own.
      Addresses all = v4 ? *v4 : Addresses{};
      all.insert(all.end(), ips6.begin(), ips6.end());
      co_return all;
    }
    if (!v4) co_return ErrIPNotFound;
  }
  if (!v4) co_return Addresses{};
  co_return std::move(*v4);
}

awaitable<Result<Addresses>> Resolver::lookupIP(std::string host, uint16_t qtype) {
  boost::system::error_code ec;
  // An IP literal is answered without any query, provided that its family fits the question.
  auto ip = asio::ip::make_address(host, ec);
  if (!ec) {
    if (ip.is_v6() && ip.to_v6().is_v4_mapped())
      ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    // True for A with an IPv4 literal and for AAAA with an IPv6 one, where both sides are false.
    if ((qtype == component::dns::message::type::kA) == ip.is_v4()) co_return Addresses{ip};
    co_return ErrIPVersion;
  }
  auto answer = co_await ExchangeContext(MakeQuery(std::move(host), qtype));
  if (!answer) co_return answer.error();
  auto ips = msgToIP(*answer);
  // A valid reply without addresses, such as one for a name that does not exist, becomes an error
  // here, so a successful result is never empty.
  if (ips.empty()) co_return ErrIPNotFound;
  co_return ips;
}

awaitable<Result<std::string>> Resolver::ResolveECH(std::string host) {
  auto answer =
      co_await ExchangeContext(MakeQuery(std::move(host), component::dns::message::type::kHTTPS));
  if (!answer) co_return answer.error();
  // The first HTTPS record that carries the key wins. Its value is returned as raw bytes in a
  // string, which may contain zeros.
  for (const auto& rr : answer->answer) {
    if (rr.rrtype != component::dns::message::type::kHTTPS) continue;
    const auto* svcb = std::get_if<component::dns::message::SVCB>(&rr.data);
    if (svcb == nullptr) continue;
    if (const auto* ech = svcb->Find(component::dns::message::svc_key::kEch))
      co_return std::string(ech->value.begin(), ech->value.end());
  }
  co_return ErrNoECH;
}

// Repeats the question for the sake of the cache and drops the result. The timer ends this task's
// wait, not the flight, which may still store its answer later.
void Resolver::refreshInBackground(Message msg, asio::any_io_executor ex) {
  asio::co_spawn(
      ex,
      [self = shared_from_this(), msg = std::move(msg)]() -> awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, kDnsTimeout);
        co_await (self->exchangeWithoutCache(msg) || timer.async_wait(kUseTuple));
      },
      asio::detached);
}

std::optional<CacheHit> Resolver::CachedAnswer(const Message& msg, asio::any_io_executor ex) {
  // Having no cache is a normal state, and an empty question has nothing to look up.
  if (!cache_ || msg.question.empty()) return std::nullopt;
  auto hit = lookupCache(*cache_, msg.question.front(), now_());
  if (!hit) return hit;
  if (DebugLogged()) {
    log::Debugln("[DNS] cache hit %s --> %s, expire at %s", Domain(msg),
                 msgToLogString(hit->stored->msg), LocalTime(hit->expires));
  }
  // The stale answer is still returned at once. Several stale hits in a row start several
  // refreshes, but those that overlap join one flight through group_.
  if (hit->expired) refreshInBackground(msg, std::move(ex));
  return hit;
}

awaitable<Result<Message>> Resolver::ExchangeContext(Message msg) {
  // The guard for everything below: exchangeWithoutCache and lookup read the first question
  // without checking.
  if (msg.question.empty()) co_return ErrNoQuestion;
  auto ex = co_await asio::this_coro::executor;
  if (auto hit = CachedAnswer(msg, ex)) co_return hit->ToMessage();
  Result<Message> out = co_await exchangeWithoutCache(msg);
  // The caller ran out of time, not necessarily the upstream, so the question is asked once more
  // in the background for the next asker.
  if (!out && (Is(out.error(), ErrCanceled) || Is(out.error(), common::net::conn::kTimeout)))
    refreshInBackground(std::move(msg), ex);
  co_return out;
}

awaitable<Result<Message>> Resolver::exchangeWithoutCache(Message msg) {
  auto ex = co_await asio::this_coro::executor;
  std::string key = msg.question.front().String();
  auto self = shared_from_this();
  // Holds its own resolver pointer and message, since the flight can outlive the caller that
  // started it.
  auto fn = [self, msg]() { return self->lookup(msg); };
  auto channel = group_.DoChan(ex, key, fn);
  auto [ec, r] = co_await channel->async_receive(kUseTuple);
  if (ec) {
    // The caller gave up; the flight goes on and fills the cache.
    co_return ErrCanceled;
  }
  // The retry is started here, by a waiter, and not inside the flight. As nobody reads the retry's
  // channel, its failure doesn't start another one.
  if (r.Err && !r.Shared) {
    // One retry that nobody waits for: it fills the cache for the next asker.
    group_.DoChan(ex, key, fn);
  }
  if (r.Err) co_return r.Err;
  co_return std::move(r.Val);
}

awaitable<Result<Message>> Resolver::lookup(Message msg) {
  const bool ip = isIPRequest(msg.question.front());
  auto clients = matchPolicy(msg);
  // Only addresses without a policy race main against fallback; any other question is one
  // batch, awaited here (no one cancels a lookup, so it needs no task of its own).
  if (ip && clients.empty() && !fallback_.empty()) co_return co_await lookupWithFallback(msg);
  if (clients.empty()) clients = main_;
  // Copied before `msg` is moved into the batch, as the cache key is needed afterwards.
  const component::dns::message::Question q = msg.question.front();
  BatchResult r = co_await batchExchange(std::move(clients), std::move(msg));
  if (r.err) co_return r.err;
  // Address answers are stored even when a fixed-code client gave them; for other types such an
  // answer is left out. Errors have returned above and are not cached.
  if ((ip || r.cacheable) && cache_) putMsgToCache(*cache_, q.name, q.qtype, q.qclass, r.msg, now_);
  co_return std::move(r.msg);
}

// Takes a reference because lookup awaits it directly, with the message kept in lookup's frame.
awaitable<Result<Message>> Resolver::lookupWithFallback(const Message& msg) {
  Result<Message> answer = co_await ipExchange(msg);
  const auto& q = msg.question.front();
  if (answer && cache_) putMsgToCache(*cache_, q.name, q.qtype, q.qclass, *answer, now_);
  co_return answer;
}

awaitable<Result<Message>> Resolver::ipExchange(Message msg) {
  auto ex = co_await asio::this_coro::executor;
  if (auto clients = matchPolicy(msg); !clients.empty())
    co_return ToResult(co_await Receive(*asyncExchange(ex, clients, msg)));
  // Domains listed in the fallback filters never reach the main group.
  if (shouldOnlyQueryFallback(msg))
    co_return ToResult(co_await Receive(*asyncExchange(ex, fallback_, msg)));
  auto main = asyncExchange(ex, main_, msg);
  if (fallback_.empty()) co_return ToResult(co_await Receive(*main));
  std::shared_ptr<ResultChannel> fallback;
  // The eager mode spends a query to save time: if main's answer is rejected, the fallback's is
  // already on its way. The lazy mode sends it only after that rejection.
  if (!fallbackLazyQuery_) fallback = asyncExchange(ex, fallback_, msg);
  result r = co_await Receive(*main);
  if (!r.Err) {
    auto ips = msgToIP(*r.Msg);
    // One bad address spoils the whole answer: with two addresses of which one matches a fallback
    // filter, the fallback is asked. An answer without addresses is unusable too.
    bool usable = !ips.empty();
    for (const auto& ip : ips)
      usable = usable && !shouldIPFallback(ip);
    if (usable) co_return std::move(*r.Msg);
  }
  if (!fallback) fallback = asyncExchange(ex, fallback_, msg);
  co_return ToResult(co_await Receive(*fallback));
}

bool Resolver::shouldIPFallback(const asio::ip::address& ip) const {
  for (const auto& f : fallbackIPFilters_) {
    if (f->MatchIp(ip)) return true;
  }
  return false;
}

std::vector<ClientPtr> Resolver::matchPolicy(const Message& msg) const {
  if (policy_.empty()) return {};
  std::string domain = Domain(msg);
  if (domain.empty()) return {};
  // The order of configuration decides: the first policy that gives clients wins, even if a later
  // one is more specific.
  for (const auto& p : policy_) {
    if (auto clients = p->Match(domain); !clients.empty()) return clients;
  }
  return {};
}

bool Resolver::shouldOnlyQueryFallback(const Message& msg) const {
  if (fallback_.empty() || fallbackDomainFilters_.empty()) return false;
  std::string domain = Domain(msg);
  if (domain.empty()) return false;
  for (const auto& f : fallbackDomainFilters_) {
    if (f->MatchDomain(domain)) return true;
  }
  return false;
}

void Resolvers::ClearCache() {
  // The proxy and direct resolvers are null when not configured.
  for (const auto& r : {Main, ProxyResolver, DirectResolver}) {
    if (r) r->ClearCache();
  }
}

void Resolvers::ResetConnection() {
  for (const auto& r : {Main, ProxyResolver, DirectResolver}) {
    if (r) r->ResetConnection();
  }
}

struct ResolverBuilder {
  const Config& cfg;
  ClientCache clients;

  std::shared_ptr<Resolver> Base() {
    auto r = std::make_shared<Resolver>();
    r->cache_ = newCache(cfg);
    // Zero or a negative value keeps the resolver's default of 100 ms.
    if (cfg.IPv6Timeout > 0) r->ipv6Timeout_ = std::chrono::milliseconds(cfg.IPv6Timeout);
    return r;
  }

  // Builds policies in the order of the entries. Neighbouring domain entries share one trie, and a
  // matcher entry closes it: domains a and b, matcher m, domain c give trie {a, b}, m, trie {c}. A
  // single trie for all would let c come before m.
  std::vector<std::shared_ptr<dnsPolicy>> Policies(const std::vector<Policy>& entries) {
    using Trie = component::trie::DomainTrie<std::vector<ClientPtr>>;
    std::vector<std::shared_ptr<dnsPolicy>> out;
    std::shared_ptr<Trie> trie;
    auto close = [&] {
      if (!trie) return;
      trie->Optimize();
      out.push_back(std::make_shared<domainTriePolicy>(std::move(trie)));
      trie.reset();
    };
    for (const auto& e : entries) {
      if (e.Matcher) {
        auto made = clients.Clients(e.NameServers);
        close();
        out.push_back(std::make_shared<domainMatcherPolicy>(e.Matcher, std::move(made)));
        continue;
      }
      if (!trie) trie = std::make_shared<Trie>();
      // A bad domain costs its own entry only; the rest of the policy is still built.
      if (Error err = trie->Insert(e.Domain, clients.Clients(e.NameServers)))
        log::Warnln("[DNS] skip invalid nameserver policy: %s", err.text());
    }
    // Domain entries at the end of the list have no matcher after them to close their trie.
    close();
    return out;
  }
};

NewResolverResult NewResolver(const Config& config) {
  ResolverBuilder b{config, ClientCache(nullptr)};
  auto def = b.Base();
  // The default nameservers get no resolver for their own host names, since they are what the
  // others resolve with.
  def->main_ = transform(config.Default, nullptr);
  // Every other upstream resolves its server's host name with the default nameservers.
  b.clients = ClientCache(def);

  NewResolverResult out;
  out.Main = b.Base();
  out.Main->main_ = b.clients.Clients(config.Main);
  out.Main->policy_ = b.Policies(config.Policy);
  out.Main->defaultResolver_ = def;
  if (!config.ProxyServer.empty()) {
    out.ProxyServer = b.Base();
    out.ProxyServer->main_ = b.clients.Clients(config.ProxyServer);
    out.ProxyServer->policy_ = b.Policies(config.ProxyServerPolicy);
  }
  if (!config.DirectServer.empty()) {
    out.Direct = b.Base();
    out.Direct->main_ = b.clients.Clients(config.DirectServer);
    // Shares the policy objects instead of building them again, so Main's policies must be in
    // place by now.
    if (config.DirectFollowPolicy) out.Direct->policy_ = out.Main->policy_;
  }
  if (!config.Fallback.empty()) {
    // Fallback settings go to Main alone; the proxy and direct resolvers keep an empty group, and
    // their lookups take the single-batch path.
    out.Main->fallback_ = b.clients.Clients(config.Fallback);
    out.Main->fallbackIPFilters_ = config.FallbackIPFilter;
    out.Main->fallbackDomainFilters_ = config.FallbackDomainFilter;
    out.Main->fallbackLazyQuery_ = config.FallbackLazyQuery;
  }
  return out;
}

}  // namespace tarsel::dns
