/*
 * Serves many sub-connections over one carrier. Session::Run reads the carrier, cuts the bytes
 * into frames and gives them one by one to Handle, which opens sub-connections through the
 * handlers or queues data in a Sub. SubStream and SubPacketConn take data from that queue and send
 * theirs as frames through Session::Send. Two waiters join the sides: readable wakes a
 * sub-connection's reader, drained_ wakes Handle when it has paused the carrier over unread data.
 * The shared state has no lock, so all of it must run on the carrier's executor.
 */
#include "transport/muxcool/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <cstring>
#include <deque>
#include <map>

#include "common/net/conn/errors.h"
#include "common/net/conn/waiters.h"
#include "transport/muxcool/frame.h"

namespace tarsel::transport::muxcool {

namespace asio = boost::asio;
using conn::IoResult;
using conn::Task;

namespace {

// Data a sub-connection sends per frame.
constexpr size_t kChunk = 8192;

bool Passed(conn::Deadline d) {
  return d != conn::kNoDeadline && conn::Clock::now() >= d;
}

class Session;

// What both kinds of sub-connection share: their queue of received data and their end.
struct Sub {
  uint16_t id = 0;
  Network network = Network::kTCP;
  // One entry per data frame: a whole datagram for UDP, just a piece of the byte stream for TCP.
  std::deque<std::vector<uint8_t>> in;
  // Bytes of the front entry already read; a datagram is taken whole, so this matters to streams
  // alone.
  size_t in_at = 0;
  // Unread bytes in the queue, which Handle compares with kMaxHeld.
  size_t held = 0;
  bool ended = false;     // the client sent End
  bool end_sent = false;  // we sent End
  bool closed = false;    // closed locally
  conn::Deadline read_deadline = conn::kNoDeadline;
  conn::Waiters readable;

  void SetReadDeadline(conn::Deadline t) {
    // A reader already waiting uses the old deadline; the wake sends it round its loop to wait
    // with the new one.
    read_deadline = t;
    readable.Wake();
  }
};

// Run and each sub-connection hold a reference, so a session can outlive Serve while a handler
// still keeps a stream.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(conn::ConnPtr carrier, Handlers handlers)
      : carrier_(std::move(carrier)), handlers_(std::move(handlers)) {}

  Task<Error> Run();
  conn::Executor Executor() { return carrier_->get_executor(); }
  bool Broken() const { return broken_; }
  conn::ConnPtr Carrier() const { return carrier_; }

  // Sends one frame; frames never interleave.
  Task<Error> Send(std::vector<uint8_t> frame) {
    // SendEnd starts this detached, so the coroutine itself has to keep the session alive.
    auto self = shared_from_this();
    co_await write_lock_.Lock();
    IoResult w = co_await carrier_->Write(frame);
    write_lock_.Unlock();
    // Part of the frame may be out already, and the client could not find the next frame's start,
    // so the whole session ends.
    if (w.err) Fail();
    co_return w.err;
  }
  void SendEnd(Sub& sub) {
    if (sub.end_sent || broken_) return;
    // Set before the send starts, so CloseWrite followed by Close puts one End on the wire.
    sub.end_sent = true;
    Frame f;
    f.session = sub.id;
    f.status = Status::kEnd;
    asio::co_spawn(Executor(), Send(EncodeFrame(f)), asio::detached);
  }
  void Forget(uint16_t id) { subs_.erase(id); }
  void Drained() { drained_.Wake(); }
  // Closing a sub-connection locally: End goes out, what it holds is dropped, readers wake.
  void CloseSub(Sub& sub) {
    // Besides saving work, this protects the map: the id may belong to a newer sub-connection by
    // now, and a second Forget would erase that one.
    if (sub.closed) return;
    SendEnd(sub);
    sub.closed = true;
    sub.in.clear();
    sub.held = 0;
    Forget(sub.id);
    // Handle may be paused on this very queue; it sees closed and goes on reading the carrier.
    Drained();
    sub.readable.Wake();
  }

 private:
  void Fail() {
    if (broken_) return;
    // Set first, so that woken readers and writers find the session broken and a nested Fail
    // returns at once.
    broken_ = true;
    carrier_->Close();
    for (auto& [id, sub] : subs_)
      sub->readable.Wake();
    subs_.clear();
    drained_.Wake();
  }
  Task<void> Handle(Frame& f);

  conn::ConnPtr carrier_;
  Handlers handlers_;
  std::map<uint16_t, std::shared_ptr<Sub>> subs_;
  conn::AsyncMutex write_lock_;
  conn::Waiters drained_;
  bool broken_ = false;
};

// What the stream and the packet sub-connection do alike: they run on the session's executor,
// close through it, report the carrier's local address, and have a read deadline only.
template <class Base>
class SubConnection : public Base {
 public:
  SubConnection(std::shared_ptr<Session> s, std::shared_ptr<Sub> sub)
      : s_(std::move(s)), sub_(std::move(sub)) {}
  conn::Executor get_executor() override { return s_->Executor(); }
  Error Close() override {
    s_->CloseSub(*sub_);
    return {};
  }
  conn::Addr LocalAddr() override { return s_->Carrier()->LocalAddr(); }
  Error SetReadDeadline(conn::Deadline t) override {
    sub_->SetReadDeadline(t);
    return {};
  }
  Error SetWriteDeadline(conn::Deadline) override { return {}; }

 protected:
  std::shared_ptr<Session> s_;
  std::shared_ptr<Sub> sub_;
};

class SubStream final : public SubConnection<conn::Conn>,
                        public std::enable_shared_from_this<SubStream> {
 public:
  using SubConnection::SubConnection;
  Task<IoResult> Read(std::span<uint8_t> p) override {
    auto self = shared_from_this();
    Sub& sub = *sub_;
    // An empty buffer returns at once instead of waiting for data it could not take.
    if (p.empty()) co_return IoResult{};
    for (;;) {
      if (sub.closed) co_return IoResult{0, conn::kClosed};
      // Queued data goes before End, a broken carrier and the deadline, so bytes that arrived in
      // time are still delivered.
      if (!sub.in.empty()) {
        size_t n = 0;
        // One read may join several frames: with "hello" and " world" queued, a 1024-byte buffer
        // gets 11 bytes.
        while (n < p.size() && !sub.in.empty()) {
          auto& front = sub.in.front();
          const size_t take = std::min(p.size() - n, front.size() - sub.in_at);
          std::memcpy(p.data() + n, front.data() + sub.in_at, take);
          n += take;
          sub.in_at += take;
          if (sub.in_at == front.size()) {
            sub.in.pop_front();
            sub.in_at = 0;
          }
        }
        sub.held -= n;
        s_->Drained();
        co_return IoResult{n, {}};
      }
      if (sub.ended) co_return IoResult{0, conn::kEOF};
      if (s_->Broken()) co_return IoResult{0, conn::kClosedPipe};
      if (Passed(sub.read_deadline)) co_return IoResult{0, conn::kTimeout};
      co_await sub.readable.Wait(sub.read_deadline);
    }
  }
  Task<IoResult> Write(std::span<const uint8_t> p) override {
    auto self = shared_from_this();
    size_t done = 0;
    // 20000 bytes go out as frames of 8192, 8192 and 3616. The state is checked again for each, as
    // the sub-connection may be closed during a send; done then tells how much went out.
    while (done < p.size()) {
      if (sub_->closed) co_return IoResult{done, conn::kClosed};
      if (sub_->end_sent || s_->Broken()) co_return IoResult{done, conn::kClosedPipe};
      const size_t n = std::min(kChunk, p.size() - done);
      Frame f;
      f.session = sub_->id;
      f.status = Status::kKeep;
      f.option = kOptionData;
      f.data.assign(p.begin() + done, p.begin() + done + n);
      if (Error err = co_await s_->Send(EncodeFrame(f))) co_return IoResult{done, err};
      done += n;
    }
    co_return IoResult{done, {}};
  }
  // Mux.Cool has no half-close: End ends the sub-connection for both sides.
  Error CloseWrite() override {
    s_->SendEnd(*sub_);
    return {};
  }
  conn::Addr RemoteAddr() override { return s_->Carrier()->RemoteAddr(); }
};

class SubPacketConn final : public SubConnection<conn::PacketConn>,
                            public std::enable_shared_from_this<SubPacketConn> {
 public:
  SubPacketConn(std::shared_ptr<Session> s, std::shared_ptr<Sub> sub, conn::Addr first)
      : SubConnection(std::move(s), std::move(sub)), first_(std::move(first)) {}
  Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    auto self = shared_from_this();
    Sub& sub = *sub_;
    for (;;) {
      if (sub.closed) co_return conn::ReadFromResult{0, {}, conn::kClosed};
      if (!sub.in.empty()) {
        std::vector<uint8_t> d = std::move(sub.in.front());
        sub.in.pop_front();
        sub.held -= d.size();
        s_->Drained();
        // A datagram longer than the buffer is cut and its rest is lost, as with a socket.
        const size_t n = std::min(p.size(), d.size());
        std::memcpy(p.data(), d.data(), n);
        co_return conn::ReadFromResult{n, first_, {}};
      }
      if (sub.ended) co_return conn::ReadFromResult{0, {}, conn::kEOF};
      if (s_->Broken()) co_return conn::ReadFromResult{0, {}, conn::kClosedPipe};
      if (Passed(sub.read_deadline)) co_return conn::ReadFromResult{0, {}, conn::kTimeout};
      co_await sub.readable.Wait(sub.read_deadline);
    }
  }
  Task<IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) override {
    auto self = shared_from_this();
    if (sub_->closed) co_return IoResult{0, conn::kClosed};
    if (p.size() > kMaxData) co_return IoResult{0, Error::New("datagram too large")};
    Frame f;
    f.session = sub_->id;
    f.status = Status::kKeep;
    f.option = kOptionData;
    // With kUDP and a target, EncodeFrame writes the address into a Keep frame too, which tells
    // the client the datagram's source.
    f.network = Network::kUDP;
    f.target = socks5::ParseAddrToSocksAddr(addr);
    f.data.assign(p.begin(), p.end());
    if (Error err = co_await s_->Send(EncodeFrame(f))) co_return IoResult{0, err};
    co_return IoResult{p.size(), {}};
  }

 private:
  // The source ReadFrom reports for each datagram: the New frame's destination, or an empty
  // address if UDPAddr gave none.
  conn::Addr first_;
};

Task<void> Session::Handle(Frame& f) {
  if (f.status == Status::kKeepAlive) co_return;
  auto it = subs_.find(f.session);
  if (f.status == Status::kNew) {
    if (it != subs_.end()) co_return;  // a repeated New changes nothing
    auto sub = std::make_shared<Sub>();
    sub->id = f.session;
    sub->network = f.network;
    // In the map before the handler runs, because the handler may close it at once and Forget must
    // find it.
    it = subs_.emplace(f.session, sub).first;
    auto self = shared_from_this();
    if (f.network == Network::kTCP) {
      handlers_.stream(std::make_shared<SubStream>(self, sub), *f.target);
    } else {
      auto first = socks5::UDPAddr(f.target->view());
      handlers_.packet(std::make_shared<SubPacketConn>(self, sub, first ? *first : conn::Addr{}),
                       *f.target);
    }
    // The handler may have closed it at once.
    it = subs_.find(f.session);
  }
  if (it == subs_.end()) {
    // Data for a sub-connection that is gone: tell the client to stop.
    if (f.status == Status::kKeep) {
      Frame end;
      end.session = f.session;
      end.status = Status::kEnd;
      auto send = Send(EncodeFrame(end));
      co_await std::move(send);
    }
    co_return;
  }
  // An own reference: the map entry may be erased while this waits below.
  std::shared_ptr<Sub> sub = it->second;
  if ((f.option & kOptionData) && !f.data.empty()) {
    if (sub->network == Network::kUDP && sub->in.size() >= kMaxHeldDatagrams) {
      // A full datagram queue drops, as a socket would.
    } else {
      sub->held += f.data.size();
      sub->in.push_back(std::move(f.data));
    }
    sub->readable.Wake();
    // Waiting here keeps Run from reading the carrier. The check follows the append, so a stream
    // can hold up to 524288 + 65535 bytes, the limit plus one frame.
    while (sub->network == Network::kTCP && sub->held > kMaxHeld && !sub->closed && !broken_)
      co_await drained_.Wait();
  }
  if (f.status == Status::kEnd) {
    // The entry stays in subs_ until it is closed locally, so the reader can empty the queue
    // before it gets EOF.
    sub->ended = true;
    sub->readable.Wake();
  }
}

Task<Error> Session::Run() {
  auto self = shared_from_this();
  FrameReader reader;
  std::vector<uint8_t> buf(32u << 10);
  Error why;
  while (!broken_) {
    IoResult r = co_await carrier_->Read(buf);
    if (r.err) {
      // A carrier that simply ends is orderly and leaves the result empty.
      if (!Is(r.err, conn::kEOF)) why = r.err;
      break;
    }
    reader.Feed(std::span(buf.data(), r.n));
    while (!broken_) {
      std::optional<Frame> f = reader.Next();
      if (!f) break;
      co_await Handle(*f);
    }
    // Next returned nothing; only this tells a malformed frame from one that is still incomplete.
    if (!reader.Failed().empty()) {
      why = Error::New(reader.Failed());
      break;
    }
  }
  // Reached on an orderly end too: readers still waiting must wake and the carrier must close.
  Fail();
  co_return why;
}

}  // namespace

Task<Error> Serve(conn::ConnPtr carrier, Handlers handlers) {
  auto session = std::make_shared<Session>(std::move(carrier), std::move(handlers));
  Error err = co_await session->Run();
  co_return err;
}

}  // namespace tarsel::transport::muxcool
