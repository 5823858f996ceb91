/*
 * Runs the server side of QUIC over a set of sockets that share one routing table. Each socket's
 * ReadLoop passes datagrams to Route, which finds the connection by ID or, for an acceptable
 * Initial, creates one and starts WatchHandshake on it. That watcher queues the connection for
 * Accept once it is established. When a ClientHello check is configured, datagrams pass through
 * DeliverChecked until it decides. The tables and flags have no locks, so everything must run on
 * the one executor.
 */
#include "transport/quic/server.h"

#include <openssl/rand.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "transport/quic/read_bursts.h"

namespace tarsel::transport::quic {

namespace asio = boost::asio;

namespace {
// Clients pad their first datagram to this; anything shorter cannot start a connection.
constexpr size_t kMinFirstDatagram = 1200;
}  // namespace

Server::Server(std::vector<nc::PacketConnPtr> pcs, ConnectionConfig config,
               Connection::ServerTls tls, bool retry)
    : pcs_(std::move(pcs)), config_(config), tls_(std::move(tls)), retry_(retry) {
  // Tickets under keys of this server alone, unless the caller shares a set between servers.
  if (!tls_.tickets) tls_.tickets = std::make_shared<component::tls::server::SessionTickets>();
}

std::shared_ptr<Server> Server::Listen(nc::PacketConnPtr pc, ConnectionConfig config,
                                       Connection::ServerTls tls, bool retry) {
  return Listen(std::vector<nc::PacketConnPtr>{std::move(pc)}, config, std::move(tls), retry);
}

namespace {

// The reader holds the server from the start, not only from its first run.
nc::Task<void> HoldingServer(std::shared_ptr<Server> owner, nc::Task<void> task) {
  // ReadLoop works through a bare this pointer; owner, held in this coroutine's frame, keeps the
  // server alive until the loop has returned.
  co_await std::move(task);
  owner.reset();
}

}  // namespace

std::shared_ptr<Server> Server::Listen(std::vector<nc::PacketConnPtr> pcs, ConnectionConfig config,
                                       Connection::ServerTls tls, bool retry) {
  std::shared_ptr<Server> s(new Server(std::move(pcs), config, std::move(tls), retry));
  // Set before any reader starts, because Accept takes a count of 0 to mean that the server has
  // ended.
  s->reading_ = static_cast<int>(s->pcs_.size());
  for (const auto& pc : s->pcs_) {
    SizeEndpointSocket(*pc);
    asio::co_spawn(pc->get_executor(), HoldingServer(s, s->ReadLoop(pc)), asio::detached);
  }
  return s;
}

nc::Task<void> Server::ReadLoop(nc::PacketConnPtr pc) {
  auto closed = [this] { return closed_; };
  auto route = [this, &pc](std::span<uint8_t> datagram, const nc::Addr& from) {
    Route(datagram, from, pc);
  };
  // A failure ends this socket's reading like closing does.
  co_await ReadBursts(*pc, closed, route);
  // Close waits for the count to reach 0, and Accept fails once it does, so both are woken. One
  // failed socket leaves the others reading.
  --reading_;
  read_done_.Wake();
  accept_wanted_.Wake();
}

void Server::Route(std::span<uint8_t> datagram, const nc::Addr& from, const nc::PacketConnPtr& pc) {
  auto header = ParsePacketHeader(datagram, config_.connection_id_length);
  if (!header) {
    // A refused client talks to the site, which may let it grease the fixed bit (RFC 9287).
    if (tls_.refused_clients) (void)tls_.refused_clients->Take(datagram, from, pc);
    return;
  }
  // Version Negotiation is itself an answer; dropping it here keeps it from reaching the version
  // check below and being answered in turn.
  if (header->form == HeaderForm::kVersionNegotiation) return;
  const std::vector<uint8_t> dcid(header->dcid.begin(), header->dcid.end());
  if (auto it = routes_.find(dcid); it != routes_.end()) {
    if (it->second->Quic().GetState() == Connection::State::kClosed) {
      // undecided_ is keyed by raw pointer, so the entry goes before the connection can be freed
      // and its address reused. The datagram then continues as if its ID were unknown.
      undecided_.erase(it->second.get());
      routes_.erase(it);
    } else if (undecided_.count(it->second.get())) {
      DeliverChecked(it->second, datagram, from, pc);
      return;
    } else {
      it->second->Deliver(datagram, from, pc);
      return;
    }
  }
  // Asked before the size and version checks, since later datagrams of a refused client may be
  // short or have a short header.
  if (tls_.refused_clients && tls_.refused_clients->Take(datagram, from, pc)) return;
  if (header->form != HeaderForm::kLong || datagram.size() < kMinFirstDatagram) return;
  if (!header->known_version || header->version != config_.version) {
    // A client in a version this server does not run learns the one it does.
    const uint32_t versions[] = {config_.version};
    Send(VersionNegotiationPacket(header->dcid, header->scid, versions, 0x2a), from, pc);
    return;
  }
  if (header->type != LongPacketType::kInitial) return;
  // Connections that ended leave the table when a new one comes.
  for (auto it = routes_.begin(); it != routes_.end();) {
    if (it->second->Quic().GetState() == Connection::State::kClosed) {
      undecided_.erase(it->second.get());
      it = routes_.erase(it);
    } else {
      ++it;
    }
  }
  std::optional<std::vector<uint8_t>> original_dcid;
  if (retry_) {
    const auto wall = std::chrono::system_clock::now();
    if (header->token.empty()) {
      // First contact: the client is asked to come back with a token to a new ID.
      std::vector<uint8_t> id(config_.connection_id_length ? config_.connection_id_length : 8);
      RAND_bytes(id.data(), static_cast<int>(id.size()));
      // No state is kept for this client: its first ID comes back inside the token.
      const auto token = tokens_.Make(header->dcid, from.String(), wall);
      Send(RetryPacket(*FindVersion(config_.version), header->scid, id, token, header->dcid, 0x5),
           from, pc);
      return;
    }
    // A token that is forged, expired or from another address gets no answer.
    original_dcid = tokens_.Open(header->token, from.String(), wall);
    if (!original_dcid) return;
  }
  auto conn = Connection::Server(config_, tls_, *header, Clock::now(), original_dcid);
  if (!conn) return;
  const std::vector<uint8_t> scid = (*conn)->SourceConnectionId();
  auto quic = QuicConn::Serve(pc, from, std::move(*conn));
  // The client addresses its own first choice of ID until it learns ours, so both must lead to the
  // connection.
  routes_[scid] = quic;
  routes_[dcid] = quic;
  asio::co_spawn(pc->get_executor(), WatchHandshake(quic), asio::detached);
  if (tls_.check_hello) {
    // The entry must exist before DeliverChecked runs, which returns without delivering when it
    // finds none.
    undecided_[quic.get()].dcid = dcid;
    DeliverChecked(quic, datagram, from, pc);
    return;
  }
  quic->Deliver(datagram, from);
}

void Server::DeliverChecked(const std::shared_ptr<QuicConn>& conn, std::span<uint8_t> datagram,
                            const nc::Addr& from, const nc::PacketConnPtr& pc) {
  // A handshake that needs more than this many datagrams is nobody's ClientHello.
  constexpr size_t kMostKept = 16;
  auto it = undecided_.find(conn.get());
  if (it == undecided_.end()) return;
  // Copied before Deliver, which receives a mutable span and may change the bytes.
  if (it->second.datagrams.size() < kMostKept)
    it->second.datagrams.emplace_back(datagram.begin(), datagram.end());
  conn->Deliver(datagram, from, pc);
  const Connection& q = conn->Quic();
  // While the check is open, up to 15 kept datagrams mean more waiting; the 16th ends it.
  if (q.AwaitingHelloCheck() && it->second.datagrams.size() < kMostKept) return;
  Undecided kept = std::move(it->second);
  undecided_.erase(it);
  if (!q.Refused() && !q.AwaitingHelloCheck()) return;
  for (auto r = routes_.begin(); r != routes_.end();) {
    if (r->second == conn)
      r = routes_.erase(r);
    else
      ++r;
  }
  if (tls_.refused_clients && q.Refused())
    tls_.refused_clients->Refused(from, std::move(kept.dcid), std::move(kept.datagrams), pc);
}

void Server::Send(std::vector<uint8_t> datagram, const nc::Addr& to, const nc::PacketConnPtr& pc) {
  // The write runs detached and may outlast the caller, so the lambda owns the bytes, address and
  // socket handle.
  auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(datagram));
  asio::co_spawn(
      pc->get_executor(), [pc, bytes, to]() -> nc::Task<void> { co_await pc->WriteTo(*bytes, to); },
      asio::detached);
}

nc::Task<void> Server::WatchHandshake(std::shared_ptr<QuicConn> conn) {
  auto self = shared_from_this();
  for (;;) {
    const auto state = conn->Quic().GetState();
    if (state == Connection::State::kEstablished) {
      // The client may switch to any of these IDs later, so they are routed before the connection
      // is handed out.
      for (const auto& id : conn->Quic().SpareConnectionIds())
        routes_[id] = conn;
      accepted_.push_back(conn);
      accept_wanted_.Wake();
      co_return;
    }
    // A connection that ends before it is established never reaches Accept.
    if (state != Connection::State::kHandshaking || closed_) co_return;
    co_await conn->WaitChange();
  }
}

nc::Task<Result<std::shared_ptr<QuicConn>>> Server::Accept() {
  auto self = shared_from_this();
  for (;;) {
    // The queue is tested before the closed state, so connections already waiting are still handed
    // out after a close.
    if (!accepted_.empty()) {
      auto conn = accepted_.front();
      accepted_.pop_front();
      co_return conn;
    }
    if (closed_ || reading_ == 0) co_return Error::New("QUIC server closed");
    co_await accept_wanted_.Wait();
  }
}

nc::Task<void> Server::Close() {
  auto self = shared_from_this();
  if (closed_) co_return;
  // Set before the first suspension, so the readers stop and a second Close returns at once,
  // without waiting for this one.
  closed_ = true;
  // Moved out because the loop below suspends, and other coroutines could change routes_
  // meanwhile.
  auto routes = std::move(routes_);
  routes_.clear();
  std::vector<std::shared_ptr<QuicConn>> open;
  // A connection is listed under several IDs but must be closed once.
  for (auto& [id, conn] : routes)
    if (std::find(open.begin(), open.end(), conn) == open.end()) open.push_back(conn);
  for (auto& conn : open)
    co_await conn->Close(0, "");
  // The sockets close after the connections, which may still need them to tell their peers.
  for (const auto& pc : pcs_)
    pc->Close();
  while (reading_ > 0)
    co_await read_done_.Wait();
  accept_wanted_.Wake();
}

}  // namespace tarsel::transport::quic
