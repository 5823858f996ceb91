/*
 * Drives a Stack from its device side: hand-built IP packets go in through Write, what the stack
 * sends comes back through Read, and the tests check the parsed packets and what the handler was
 * told. StackRig ties a stack, a recording handler and an io_context together; the loop runs only
 * while a test polls it, so a test injects, takes what was sent, then asserts. Peer keeps the
 * sequence numbers of the far end, and Connect does the handshake most TCP tests start from. The
 * later tests join two rigs back to back, or use the stack's own dialing and UDP sockets.
 */
#include "netstack/stack.h"

#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "common/net/conn/copy.h"
#include "common/net/conn/errors.h"
#include "common/net/conn/tcp_conn.h"
#include "netstack/checksum.h"
#include "netstack/datagram.h"
#include "netstack/ip_packet.h"
#include "netstack/offload_header.h"
#include "netstack/udp_socket.h"

namespace tarsel::netstack {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
using namespace tcp_flag;

// Keeps what the stack hands over so that a test can look at it after the loop has run. There is
// no lock: the callbacks run inside the rig's loop, which the test's own thread runs.
class RecordingHandler : public StackHandler {
 public:
  // The reply object is kept along with the datagram, so a test can compare pointers to see
  // whether two datagrams share a flow, and can still send through it after the flow has expired.
  struct Packet {
    std::vector<uint8_t> payload;
    Endpoint source, destination;
    std::shared_ptr<UdpReply> reply;
  };
  struct Forwarder : EchoForwarder {
    // A span does not own its bytes, so the message is copied to be there when the test looks at
    // it after the call.
    void Send(std::span<const uint8_t> m) override { sent.emplace_back(m.begin(), m.end()); }
    std::vector<std::vector<uint8_t>> sent;
  };

  // One entry goes into each of the three vectors per connection, so the same index in streams,
  // sources and destinations names the same connection.
  void NewConnection(conn::ConnPtr stream, Endpoint source, Endpoint destination) override {
    streams.push_back(stream);
    sources.push_back(source);
    destinations.push_back(destination);
  }
  void NewPacket(std::vector<uint8_t> payload, Endpoint source, Endpoint destination,
                 std::shared_ptr<UdpReply> reply) override {
    packets.push_back({std::move(payload), source, destination, std::move(reply)});
  }
  std::shared_ptr<EchoForwarder> PrepareEcho(const address& source,
                                             const address& destination) override {
    // The question is recorded before the answer is chosen, so a test can count how often the
    // stack asks, also when the answer is null. With null the stack replies to the ping itself; a
    // test that wants forwarding sets forward_pings before the first ping, as the answer holds for
    // later pings of that pair.
    echo_asked.emplace_back(source, destination);
    return forward_pings ? forwarder : nullptr;
  }

  std::vector<conn::ConnPtr> streams;
  std::vector<Endpoint> sources, destinations;
  std::vector<Packet> packets;
  std::vector<std::pair<address, address>> echo_asked;
  bool forward_pings = false;
  std::shared_ptr<Forwarder> forwarder = std::make_shared<Forwarder>();
};

// The device side of a stack: packets written in, packets the stack sends collected.
// With `offload` it plays the offloading device too: an OffloadHeader goes before each injected
// packet, and a sent packet's partial checksum is completed as the device would, its header
// kept in `sent_headers`.
class StackRig {
 public:
  // offset_ is the room kept before each packet in both directions: the size of an OffloadHeader
  // with offload, else 0. It is set before the body runs, and Collect depends on it.
  explicit StackRig(StackOptions options = {})
      : offset_(options.offload ? OffloadHeader::kSize : 0) {
    handler = std::make_shared<RecordingHandler>();
    stack = *Stack::Create(strand, options, handler);
    // Collect is only queued here. It makes its first Read when the loop is first polled, which
    // Inject and TakeSent both do.
    asio::co_spawn(strand, Collect(), asio::detached);
  }
  // Close comes first and the poll second, so that coroutines woken by the close, Collect among
  // them, finish while the members they use still exist.
  ~StackRig() {
    stack->Close();
    io.poll();
    // The recorded streams hold the stack, which holds this handler.
    handler->streams.clear();
  }

  // The poll runs whatever became ready, Collect included, so answers the stack gives at once are
  // already in `sent` when this returns. Answers that wait for a timer are not; those need
  // RunUntil.
  void Inject(const std::vector<uint8_t>& packet, OffloadHeader header = {}) {
    std::vector<uint8_t> framed(offset_);
    if (offset_ > 0) header.Write(std::span(framed).first<OffloadHeader::kSize>());
    framed.insert(framed.end(), packet.begin(), packet.end());
    const std::span<const uint8_t> one(framed);
    stack->Write(std::span(&one, 1), offset_);
    io.poll();
  }
  // Hands the packets over in one batch, then frees them: bytes the stack held in place must be
  // its own by then.
  void InjectBatch(std::vector<std::vector<uint8_t>> packets) {
    std::vector<std::span<const uint8_t>> batch;
    for (auto& p : packets) {
      // The room for the header goes in before the span is taken: inserting at the front can move
      // the vector's bytes, and a span taken earlier would then point at freed memory.
      p.insert(p.begin(), offset_, 0);
      batch.emplace_back(p);
    }
    stack->Write(batch, offset_);
    packets.clear();
    packets.shrink_to_fit();
    io.poll();
  }
  std::vector<std::vector<uint8_t>> TakeSent() {
    // Polls first, so packets still queued count as sent. The exchange leaves `sent` empty, so
    // each call returns what came since the last one. sent_headers is not emptied here: a test
    // that pairs headers with packets by index clears it itself.
    io.poll();
    return std::exchange(sent, {});
  }
  std::vector<OffloadHeader> sent_headers;
  // Runs the loop until `done` or the time is up.
  void RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // `done` is looked at between slices of at most 5 ms, so a condition that a timer makes true
    // is noticed soon after. Tests that want a fixed time to pass give a `done` that returns
    // false, and the limit becomes the waiting time.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
      io.run_for(std::chrono::milliseconds(5));
  }
  // Starts a coroutine on the stack's strand and runs the loop until it finishes.
  template <class F>
  void Do(F f) {
    // The coroutine refers to `f` and `finished` in this frame, so Do runs the loop until it has
    // finished instead of returning at once. A test can therefore let its own coroutine capture
    // locals by reference.
    bool finished = false;
    asio::co_spawn(
        strand,
        [&]() -> conn::Task<void> {
          co_await f();
          finished = true;
        },
        asio::detached);
    RunUntil([&] { return finished; }, std::chrono::seconds(5));
    // A fatal assertion returns from Do alone, not from the test that called it: the failure is
    // recorded and the test goes on with whatever the coroutine had stored by then.
    ASSERT_TRUE(finished);
  }

  // Declared first, so destroyed last: the strand, the stack and the handler below may still refer
  // to the loop while they are taken down.
  asio::io_context io;
  asio::strand<asio::io_context::executor_type> strand{io.get_executor()};
  std::shared_ptr<RecordingHandler> handler;
  std::shared_ptr<Stack> stack;
  std::vector<std::vector<uint8_t>> sent;

 private:
  conn::Task<void> Collect() {
    // Room for eight packets per Read. 70000 bytes hold an IP packet of the largest length, 65535,
    // with the offload header before it. The spans in `buffers` point into `storage`, which must
    // not be resized while the loop lives.
    std::vector<std::vector<uint8_t>> storage(8, std::vector<uint8_t>(70000));
    std::vector<std::span<uint8_t>> buffers(storage.begin(), storage.end());
    std::vector<size_t> sizes(8);
    for (;;) {
      Result<size_t> n = co_await stack->Read(buffers, sizes, offset_);
      if (!n) co_return;
      for (size_t i = 0; i < *n; ++i) {
        // The size Read reports counts the packet without the room before it, so the packet runs
        // from offset_ to offset_ + sizes[i]. It is copied out because the next Read writes into
        // the same buffers.
        const auto begin = storage[i].begin() + static_cast<ptrdiff_t>(offset_);
        sent.emplace_back(begin, begin + static_cast<ptrdiff_t>(sizes[i]));
        if (offset_ == 0) continue;
        const OffloadHeader h =
            OffloadHeader::Read(std::span(storage[i]).first<OffloadHeader::kSize>());
        sent_headers.push_back(h);
        if (h.flags & OffloadHeader::kNeedsChecksum) CompleteChecksum(sent.back(), h);
      }
    }
  }
  static void CompleteChecksum(std::vector<uint8_t>& p, const OffloadHeader& h) {
    // The two checksum bytes must lie inside the packet before they are written. For TCP over IPv4
    // the start is 20 and the offset 16, so the packet needs at least 38 bytes.
    if (size_t{h.checksum_start} + h.checksum_offset + 2 > p.size()) {
      ADD_FAILURE() << "checksum position past the packet";
      return;
    }
    // The checksum field already holds the pseudo header's sum, so adding up everything from
    // checksum_start on, that field included, gives the complete checksum. It is stored high byte
    // first: with start 20 and offset 16 in bytes 36 and 37.
    const uint16_t sum = ChecksumFinish(ChecksumAdd(0, std::span(p).subspan(h.checksum_start)));
    p[h.checksum_start + h.checksum_offset] = static_cast<uint8_t>(sum >> 8);
    p[h.checksum_start + h.checksum_offset + 1] = static_cast<uint8_t>(sum);
  }

  size_t offset_;
};

// `bytes` stays next to the parsed parts because they may refer into it, as a payload does; a Seen
// must live as long as its `ip` and `tcp` are used.
struct Seen {
  IpPacket ip;
  TcpSegment tcp;
  std::vector<uint8_t> bytes;
};

std::vector<Seen> Segments(const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<Seen> out;
  // Two passes: first every packet is copied in, then each is parsed at its final place. Parsing
  // while `out` still grows would tie the parsed parts to elements that the vector may yet move.
  for (const auto& p : packets) {
    out.push_back({});
    out.back().bytes = p;
  }
  for (auto& s : out) {
    auto ip = ParseIpPacket(s.bytes);
    EXPECT_TRUE(ip) << "the stack sent a malformed IP packet";
    // A packet that does not parse fails the test but keeps its entry, with default fields, so the
    // count still equals the number of packets sent.
    if (!ip) continue;
    s.ip = *ip;
    auto tcp = ParseTcpSegment(*ip);
    EXPECT_TRUE(tcp) << "the stack sent a TCP segment with a bad checksum";
    if (tcp) s.tcp = *tcp;
  }
  return out;
}

// A TCP peer on the device side, built by hand.
struct Peer {
  // Copying a Peer takes a snapshot of its counters. Tests use that to send the same bytes again,
  // to fill a gap later, or to play a second client by changing self_port in the copy.
  address self, target;
  uint16_t self_port = 40000, target_port = 80;
  uint32_t seq = 1000;  // next sequence number to send
  uint32_t ack = 0;     // next byte expected from the stack

  std::vector<uint8_t> Segment(uint8_t flags, std::span<const uint8_t> data = {},
                               uint16_t window = 65535, TcpOutOptions options = {}) {
    auto p = BuildTcpPacket(self, self_port, target, target_port, seq, ack, flags, window, options,
                            data);
    // Moves on after the packet is built, so the packet carries the old number. SYN and FIN take
    // one number like a byte of data: from 1000 a SYN leads to 1001, "hello" to 1006, a FIN to
    // 1007. A bare ACK or RST leaves it alone.
    seq += static_cast<uint32_t>(data.size()) + ((flags & (kSyn | kFin)) ? 1 : 0);
    return p;
  }
};

// A view of the string, not a copy. Called with a literal it points into a temporary that lives to
// the end of the full expression; that covers a co_await in the same expression, but the result
// must not be kept in a variable.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct Family {
  // More than a label for failures: the offload test compares it with "IPv4" to choose the length
  // of the IP header it expects.
  const char* name;
  const char* peer;
  const char* target;
};
const Family kFamilies[] = {{"IPv4", "192.0.2.2", "198.51.100.7"},
                            {"IPv6", "2001:db8::2", "2001:db8:1::7"}};

// Completes the handshake with window scaling and SACK; answers the stack's stream.
conn::ConnPtr Connect(StackRig& rig, Peer& peer, uint16_t window = 65535) {
  // Null tells the caller that the handshake did not get as far as a stream, which is why callers
  // assert on the result. The window in a SYN counts as it stands; from the ACK on, the peer's
  // scale of 7 applies, so the default 65535 then offers 65535 << 7, about 8 MiB, and the peer's
  // window does not hold the stack back.
  TcpOutOptions syn_options;
  syn_options.mss = 1460;
  syn_options.window_scale = 7;
  syn_options.sack_permitted = true;
  rig.Inject(peer.Segment(kSyn, {}, window, syn_options));
  auto syn_ack = Segments(rig.TakeSent());
  EXPECT_EQ(syn_ack.size(), 1u);
  if (syn_ack.size() != 1) return nullptr;
  const TcpSegment& s = syn_ack[0].tcp;
  EXPECT_EQ(s.flags, kSyn | kAck);
  EXPECT_EQ(s.ack, peer.seq);
  EXPECT_TRUE(s.window_scale.has_value());
  EXPECT_TRUE(s.sack_permitted);
  EXPECT_EQ(syn_ack[0].ip.src, peer.target) << "the stack answers as the dialled address";
  // The stack's SYN takes one sequence number, so its first data byte is s.seq + 1. Later checks
  // of data, resets and probes compare with this value.
  peer.ack = s.seq + 1;
  EXPECT_TRUE(rig.handler->streams.empty()) << "no stream before the handshake completes";
  rig.Inject(peer.Segment(kAck, {}, window));
  EXPECT_EQ(rig.handler->streams.size(), 1u);
  return rig.handler->streams.empty() ? nullptr : rig.handler->streams.back();
}

// A SYN's options as different systems order them, the last one ending exactly at the header's
// end (Windows ends its SYN with SACK-permitted), and options that run past the header.
TEST(TcpSegment, ReadsOptionsUpToTheHeadersEndAndRefusesOnesPastIt) {
  struct Case {
    const char* name;
    std::vector<uint8_t> options;  // a multiple of 4 bytes
    bool parses;
    bool sack_permitted;
  };
  // In the "end of options" case a SACK-permitted option follows the end marker 0 and must not
  // count, though the header parses. In the "length past the header" case an MSS option claims 4
  // bytes where 2 are left. In the "length below two" case the option claims a length of 1, less
  // than its own kind and length bytes; stepping on by such a length would lose the option
  // boundaries.
  const Case cases[] = {
      {"mss, nop, window scale, nop, nop, sack-permitted",
       {2, 4, 0x05, 0xb4, 1, 3, 3, 8, 1, 1, 4, 2},
       true,
       true},
      {"nop, nop, sack-permitted", {1, 1, 4, 2}, true, true},
      {"end of options", {2, 4, 0x05, 0xb4, 0, 4, 2, 0}, true, false},
      {"length past the header", {1, 1, 2, 4}, false, false},
      {"kind without length", {1, 1, 1, 3}, false, false},
      {"length below two", {4, 1, 1, 1}, false, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> tcp(20 + c.options.size());
    // The header length is stored in words of four bytes in the upper half of byte 12. Twelve
    // option bytes make 32, which is 8 words, so the byte is 0x80. An options list that is no
    // multiple of four would be cut off by the division.
    tcp[12] = static_cast<uint8_t>((tcp.size() / 4) << 4);
    tcp[13] = kSyn;
    std::copy(c.options.begin(), c.options.end(), tcp.begin() + 20);
    IpPacket ip;
    ip.src = boost::asio::ip::make_address("192.0.2.2");
    ip.dst = boost::asio::ip::make_address("198.51.100.7");
    ip.protocol = kProtoTCP;
    ip.payload = tcp;
    // The checksum field was left at zero, so the check has to be skipped; otherwise the cases
    // would be refused for their checksum and not for their options.
    ip.checksum_trusted = true;
    const auto seg = ParseTcpSegment(ip);
    ASSERT_EQ(seg.has_value(), c.parses) << c.name;
    EXPECT_EQ(seg && seg->sack_permitted, c.sack_permitted) << c.name;
  }
}

// Packets that are a bare header, with nothing after the addresses, parse with an empty payload.
TEST(IpPacket, HeaderOnlyPacketsOfBothFamiliesParse) {
  for (const bool v4 : {true, false}) {
    const address src = v4 ? address(boost::asio::ip::make_address("10.0.0.1"))
                           : address(boost::asio::ip::make_address("fd00::1"));
    const address dst = v4 ? address(boost::asio::ip::make_address("10.0.0.2"))
                           : address(boost::asio::ip::make_address("fd00::2"));
    std::vector<uint8_t> packet(60);
    // The buffer starts out larger than either header and is cut to the length WriteIpHeader
    // returns, 20 bytes for IPv4 and 40 for IPv6, so there is no byte after the addresses for the
    // parser to lean on.
    packet.resize(WriteIpHeader(packet, src, dst, kProtoUDP, 0, 64));
    const auto ip = ParseIpPacket(packet);
    ASSERT_TRUE(ip) << (v4 ? "IPv4" : "IPv6");
    EXPECT_EQ(ip->src, src);
    EXPECT_EQ(ip->dst, dst);
    EXPECT_TRUE(ip->payload.empty());
  }
}

TEST(Stack, TerminatesTcpForAnyDestinationWithDataBothWaysAndClose) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    StackRig rig;
    Peer peer{asio::ip::make_address(f.peer), asio::ip::make_address(f.target)};
    conn::ConnPtr stream = Connect(rig, peer);
    ASSERT_TRUE(stream);
    // The handler learns the address and port the peer dialled, though no stack address was ever
    // set up: the stack answers for whatever destination a SYN names.
    EXPECT_EQ(rig.handler->destinations[0], (Endpoint{peer.target, 80}));
    EXPECT_EQ(rig.handler->sources[0], (Endpoint{peer.self, 40000}));

    rig.Inject(peer.Segment(kAck | kPsh, Bytes("hello")));
    std::string got(16, '\0');
    rig.Do([&]() -> conn::Task<void> {
      auto r = co_await stream->Read(std::span(reinterpret_cast<uint8_t*>(got.data()), got.size()));
      got.resize(r.n);
    });
    EXPECT_EQ(got, "hello");
    auto acks = Segments(rig.TakeSent());
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(acks.back().tcp.ack, peer.seq) << "received bytes are acknowledged";

    rig.Do([&]() -> conn::Task<void> { co_await stream->Write(Bytes("world")); });
    auto data = Segments(rig.TakeSent());
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(std::string(data[0].tcp.payload.begin(), data[0].tcp.payload.end()), "world");
    EXPECT_EQ(data[0].tcp.seq, peer.ack);
    // "world" is five bytes; counting them here makes the FIN acknowledge them too, so the stack
    // has nothing left to send again when it closes.
    peer.ack += 5;
    rig.Inject(peer.Segment(kAck | kFin));

    Error read_end;
    rig.Do([&]() -> conn::Task<void> {
      uint8_t b[4];
      read_end = (co_await stream->Read(b)).err;
    });
    // The peer's FIN ends the reading side only: the reader gets the end of the stream as kEOF,
    // and the stack's own FIN waits for the Close below.
    EXPECT_EQ(read_end, conn::kEOF);
    stream->Close();
    auto fin = Segments(rig.TakeSent());
    ASSERT_FALSE(fin.empty());
    EXPECT_TRUE(fin.back().tcp.Has(kFin));
    EXPECT_EQ(fin.back().tcp.ack, peer.seq) << "the peer's FIN is acknowledged";
    // The stack's FIN takes one sequence number, hence + 1. The peer closed first, so this last
    // ACK ends the connection with no waiting time after it, and the count can be checked at once.
    peer.ack = fin.back().tcp.seq + 1;
    rig.Inject(peer.Segment(kAck));
    EXPECT_EQ(rig.stack->TcpConnections(), 0u) << "a closed connection is forgotten";
  }
}

TEST(Stack, TakesBatchesAtAnOffsetAndIgnoresDamagedPackets) {
  StackRig rig;
  Peer peer{asio::ip::make_address("192.0.2.2"), asio::ip::make_address("198.51.100.7")};
  auto good = peer.Segment(kSyn);
  Peer other = peer;
  other.self_port = 40001;
  auto damaged = other.Segment(kSyn);
  // The last byte and byte 25 both lie behind the 20-byte IPv4 header; byte 25 is part of the TCP
  // sequence number. The IPv4 header checksum stays right, so it is the TCP check that has to
  // refuse this packet.
  damaged.back() ^= 0x01;  // breaks the TCP checksum
  damaged[25] ^= 0x01;
  Peer third = peer;
  third.self_port = 40002;
  auto bad_ip = third.Segment(kSyn);
  bad_ip[10] ^= 0xff;  // breaks the IPv4 header checksum
  std::vector<std::vector<uint8_t>> framed;
  for (const auto* p : {&good, &damaged, &bad_ip}) {
    // Four filler bytes before each packet, matched by the offset 4 given to Write. They are not
    // zero, so a parser that began at the front of the buffer would read IP version 14 and refuse
    // the sound packet too.
    std::vector<uint8_t> f = {0xee, 0xee, 0xee, 0xee};
    f.insert(f.end(), p->begin(), p->end());
    framed.push_back(f);
  }
  std::vector<std::span<const uint8_t>> batch(framed.begin(), framed.end());
  rig.stack->Write(batch, 4);
  auto out = Segments(rig.TakeSent());
  ASSERT_EQ(out.size(), 1u);
  // The three SYNs differ in their source port, so the port of the single answer shows that it was
  // the sound one that got through.
  EXPECT_EQ(out[0].tcp.dst_port, 40000);
}

// An offloading device hands over packets larger than the MTU whose checksum is left undone,
// and takes packets of many segments to cut itself.
TEST(Stack, WithOffloadTakesAndSendsPacketsOfManySegments) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    StackOptions options;
    options.mtu = 1500;
    options.offload = true;
    StackRig rig(options);
    Peer peer{asio::ip::make_address(f.peer), asio::ip::make_address(f.target)};
    conn::ConnPtr stream = Connect(rig, peer);
    ASSERT_TRUE(stream);

    // Whether the checksum is checked follows the device's flags.
    const std::vector<uint8_t> big(20000, 'b');
    struct Case {
      const char* what;
      uint8_t flags;
      bool partial;  // else a complete checksum, broken on purpose when `broken`
      bool broken;
      bool taken;
    };
    const Case cases[] = {
        {"partial checksum to be completed", OffloadHeader::kNeedsChecksum, true, false, true},
        {"checked by the device", OffloadHeader::kDataValid, false, true, true},
        {"no flags, broken checksum", 0, false, true, false},
        {"no flags, sound checksum", 0, false, false, true},
    };
    size_t expected = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // The segment is built from a copy, whose numbers move on. The real peer takes them over
      // only when the stack should accept the packet; after a refused one the next case sends from
      // the same sequence number, as the stack still expects it.
      Peer sent = peer;
      auto packet = sent.Segment(kAck, big, 65535, {});
      if (c.partial)
        packet = BuildTcpPacket(peer.self, peer.self_port, peer.target, peer.target_port, peer.seq,
                                peer.ack, kAck, 65535, {}, big, true);
      if (c.broken) packet.back() ^= 0x5a;
      OffloadHeader h;
      h.flags = c.flags;
      rig.Inject(packet, h);
      if (c.taken) {
        peer = sent;
        expected += big.size();
      }
      auto acks = Segments(rig.TakeSent());
      if (!c.taken) {
        EXPECT_TRUE(acks.empty()) << "a dropped packet is not acknowledged";
        continue;
      }
      ASSERT_EQ(acks.size(), 1u);
      EXPECT_EQ(acks[0].tcp.ack, peer.seq);
    }
    // Three of the four cases are taken, so 60000 bytes are expected. The extra byte of room lets
    // a surplus show: a stream that gave more would bring `read` to 60001, where a buffer of the
    // exact size would hide it.
    std::vector<uint8_t> got(expected + 1);
    size_t read = 0;
    rig.Do([&]() -> conn::Task<void> {
      while (read < expected)
        read += (co_await stream->Read(std::span(got).subspan(read))).n;
    });
    EXPECT_EQ(read, expected);

    // The first flight (the whole congestion window, about ten segments) leaves as one packet
    // for the device to cut, with a checksum the device completes.
    const std::vector<uint8_t> data(100000, 'd');
    // Drops what the reading above made the stack send and the headers that went with it, so that
    // index 0 in both lists means the first data packet.
    rig.TakeSent();
    rig.sent_headers.clear();
    rig.Do([&]() -> conn::Task<void> { co_await stream->Write(data); });
    auto out = Segments(rig.TakeSent());
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(rig.sent_headers.size(), 1u);
    const OffloadHeader& h = rig.sent_headers[0];
    // The header length decides the segment size below: over IPv4 1500 - 20 - 20 leaves 1460, the
    // same as the peer's MSS; over IPv6 1500 - 40 - 20 leaves 1440, which is the smaller. Ten
    // segments are then 14600 or 14400 bytes, in a single packet.
    const uint16_t ip_header = std::string(f.name) == "IPv4" ? 20 : 40;
    // The smaller of the peer's MSS and what the MTU carries.
    const uint16_t mss = std::min<uint16_t>(1460, 1500 - ip_header - 20);
    EXPECT_GE(out[0].tcp.payload.size(), 10u * mss);
    EXPECT_EQ(h.flags, OffloadHeader::kNeedsChecksum);
    EXPECT_EQ(h.segmentation_type, ip_header == 20 ? OffloadHeader::kTcpV4 : OffloadHeader::kTcpV6);
    EXPECT_EQ(h.segment_size, mss);
    EXPECT_EQ(h.checksum_start, ip_header);
    // The checksum sits 16 bytes into the TCP header, counted from checksum_start. The total
    // header length of 40 or 60 below holds because a data segment here carries no TCP options.
    EXPECT_EQ(h.checksum_offset, 16);
    EXPECT_EQ(h.header_length, ip_header + 20);
  }
}

TEST(Stack, AnswersSegmentsOfUnknownConnectionsWithReset) {
  StackRig rig;
  Peer peer{asio::ip::make_address("192.0.2.2"), asio::ip::make_address("198.51.100.7")};
  // A reset that answers a segment with an ACK takes its sequence number from that ACK, so a
  // number chosen here must come back in the reset. That is what lets the peer accept it.
  peer.ack = 777;
  rig.Inject(peer.Segment(kAck | kPsh, Bytes("stray")));
  auto out = Segments(rig.TakeSent());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].tcp.Has(kRst));
  EXPECT_EQ(out[0].tcp.seq, 777u);
  // A reset is never answered.
  rig.Inject(peer.Segment(kRst));
  EXPECT_TRUE(rig.TakeSent().empty());
}

TEST(Stack, SlowConsumerClosesTheWindowAndReadingReopensIt) {
  StackOptions options;
  options.tcp_receive_buffer = 16384;
  StackRig rig(options);
  Peer peer{asio::ip::make_address("192.0.2.2"), asio::ip::make_address("198.51.100.7")};
  conn::ConnPtr stream = Connect(rig, peer);
  ASSERT_TRUE(stream);
  // Twenty chunks of 1024 bytes are 20480, and the buffer takes 16 of them. The peer sends on
  // without looking at the window, so the last four arrive at a full buffer and stay
  // unacknowledged: 1001 + 16384 = 17385 is the final ACK.
  const std::vector<uint8_t> chunk(1024, 'x');
  for (int i = 0; i < 20; ++i)
    rig.Inject(peer.Segment(kAck, chunk));  // 20 KiB offered, 16 KiB fit
  auto acks = Segments(rig.TakeSent());
  ASSERT_FALSE(acks.empty());
  EXPECT_EQ(acks.back().tcp.window, 0) << "a full buffer advertises a zero window";
  EXPECT_EQ(acks.back().tcp.ack, 1000u + 1 + 16384) << "only what fits is acknowledged";

  std::vector<uint8_t> sink(16384);
  size_t read = 0;
  rig.Do([&]() -> conn::Task<void> {
    while (read < sink.size())
      read += (co_await stream->Read(std::span(sink).subspan(read))).n;
  });
  auto update = Segments(rig.TakeSent());
  ASSERT_FALSE(update.empty()) << "reading sends a window update";
  // The window field is read with a shift of 7, so 16384 free bytes show as 128 and a field above
  // 64 passes. The update must come from the reading alone, since the peer has sent nothing more.
  EXPECT_GT(static_cast<uint32_t>(update.back().tcp.window) << 7, 8192u);
}

// A copy into a TCP socket sends from the receive buffer itself, or at the end of a batch from
// the packets the bytes came in. A reader that starts late fills the socket, so the copy waits
// for it while the buffer fills, closes the window and wraps around; every byte still arrives
// once and in order, and the copy ends with the peer's FIN. In batches of several packets, two
// of each batch come swapped, so a hole opens and is filled within the batch.
TEST(Stack, CopyIntoATcpSocketCarriesEveryByteInOrderPastAFullSocket) {
  for (const size_t per_batch : {size_t{1}, size_t{16}}) {
    SCOPED_TRACE(testing::Message() << per_batch << " packets per batch");
    StackOptions options;
    options.tcp_receive_buffer = 65536;
    StackRig rig(options);
    Peer peer{asio::ip::make_address("192.0.2.2"), asio::ip::make_address("198.51.100.7")};
    conn::ConnPtr stream = Connect(rig, peer);
    ASSERT_TRUE(stream);

    // The reading end has a loop of its own because it is used with blocking calls, from another
    // thread. The connect below completes before accept is called, as the listening socket queues
    // it, so one thread can do both in turn.
    asio::io_context reader_io;
    asio::ip::tcp::acceptor acceptor(reader_io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket sending(rig.io, asio::ip::tcp::v4());
    // Small buffers on both ends fill up soon after the copy starts, which forces the waiting this
    // test is about; with large ones the 256 KiB might pass without a stop.
    sending.set_option(asio::socket_base::send_buffer_size(16384));
    sending.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket receiving = acceptor.accept();
    receiving.set_option(asio::socket_base::receive_buffer_size(16384));
    conn::TcpConn out(std::move(sending));

    std::vector<uint8_t> data(1u << 18);
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>(i * 31 + i / 7919);
    std::vector<uint8_t> received;
    // Sleeps first so that the sockets and then the stack's buffer fill. It reads until an error,
    // which is the end of stream once `out` is closed, and `received` belongs to this thread until
    // it is joined.
    std::thread reader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::vector<uint8_t> buf(4096);
      boost::system::error_code ec;
      while (!ec) {
        const size_t n = receiving.read_some(asio::buffer(buf), ec);
        received.insert(received.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(n));
      }
    });

    std::optional<conn::CopyResult> copied;
    asio::co_spawn(
        rig.strand, [&]() -> conn::Task<void> { copied = co_await conn::Copy(out, *stream); },
        asio::detached);
    // The peer sends from the first unacknowledged byte on, as far as the last window allowed;
    // what did not fit comes again.
    const uint32_t first = peer.seq;
    size_t acked = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (acked < data.size() && std::chrono::steady_clock::now() < deadline) {
      std::vector<std::vector<uint8_t>> batch;
      // At most 16 segments of 1400 bytes, 22400 in all, starting again from the last acknowledged
      // byte each round. Setting peer.seq from the offset turns the same loop into a
      // retransmission: bytes the stack refused come again and bytes it holds come twice.
      for (size_t at = acked, n = 0; at < data.size() && n < 16; at += 1400, ++n) {
        peer.seq = first + static_cast<uint32_t>(at);
        batch.push_back(peer.Segment(
            kAck, std::span(data).subspan(at, std::min<size_t>(1400, data.size() - at))));
      }
      if (per_batch == 1) {
        for (const auto& p : batch)
          rig.Inject(p);
      } else {
        // The third packet now comes before the second, so bytes 1400 to 2799 of the batch are
        // missing until the next packet brings them. With more than three packets neither the
        // first nor the last one is moved.
        if (batch.size() > 3) std::swap(batch[1], batch[2]);
        rig.InjectBatch(std::move(batch));
      }
      // The highest ACK counts, so an older one in the same round cannot take the progress back.
      for (const Seen& s : Segments(rig.TakeSent()))
        acked = std::max<size_t>(acked, s.tcp.ack - first);
      // The copy goes on when the socket becomes writable, which needs a loop that runs for a
      // while and not just a poll of what is ready.
      rig.io.run_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(acked, data.size());
    // The last round may have left peer.seq elsewhere, so the FIN is placed right behind the last
    // byte by hand.
    peer.seq = first + static_cast<uint32_t>(data.size());
    rig.Inject(peer.Segment(kAck | kFin));
    rig.RunUntil([&] { return copied.has_value(); }, std::chrono::seconds(10));
    ASSERT_TRUE(copied.has_value());
    EXPECT_FALSE(copied->err) << copied->err.text();
    EXPECT_EQ(copied->n, static_cast<int64_t>(data.size()));
    // Closing gives the reader thread its end of stream, and the join must come before the
    // comparison: only then is the thread done with `received`.
    out.Close();
    reader.join();
    EXPECT_TRUE(received == data) << "received " << received.size() << " bytes";
  }
}

// A batch's bytes outlast its packets for a reader that comes later: repeats, a hole filled
// within the batch and the FIN at its end included.
TEST(Stack, BytesOfABatchReachALaterReaderInOrder) {
  StackRig rig;
  Peer peer{asio::ip::make_address("192.0.2.2"), asio::ip::make_address("198.51.100.7")};
  conn::ConnPtr stream = Connect(rig, peer);
  ASSERT_TRUE(stream);
  const uint32_t first = peer.seq;
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "line " + std::to_string(i) + "\n";
  // Sets the sequence number from the offset in the text, so parts can be made out of order,
  // overlapping or twice. The braces below evaluate them from left to right, so the peer ends
  // behind the last part.
  const auto part = [&](size_t from, size_t n, uint8_t flags = kAck) {
    peer.seq = first + static_cast<uint32_t>(from);
    return peer.Segment(flags, Bytes(text.substr(from, n)));
  };
  // Bytes 100 to 149 wait beyond a hole, 0 to 49 come twice, and 50 to 109 fill the hole while
  // repeating ten held bytes. The text is 310 bytes, so the last part carries 60 with the FIN, and
  // the final ACK is first + 311.
  rig.InjectBatch({part(0, 50), part(100, 50), part(0, 50), part(50, 60), part(150, 100),
                   part(250, text.size() - 250, kAck | kFin)});
  std::string got;
  rig.Do([&]() -> conn::Task<void> {
    std::vector<uint8_t> buf(64);
    for (;;) {
      auto r = co_await stream->Read(buf);
      // Appends before looking at the error, so bytes that arrive together with the end of the
      // stream are not lost.
      got.append(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
      if (r.err) break;
    }
  });
  EXPECT_EQ(got, text);
  auto acks = Segments(rig.TakeSent());
  ASSERT_FALSE(acks.empty());
  EXPECT_EQ(acks.back().tcp.ack, first + text.size() + 1) << "every byte and the FIN acknowledged";
}

TEST(Stack, RetransmitsAfterTheTimeoutAndOnThreeDuplicateAcks) {
  StackRig rig;
  Peer peer{asio::ip::make_address("192.0.2.2"), asio::ip::make_address("198.51.100.7")};
  conn::ConnPtr stream = Connect(rig, peer);
  ASSERT_TRUE(stream);
  // Four full segments, 5840 bytes, are less than the first congestion window, so all of them
  // leave before the peer has acknowledged anything and the ACKs below can be counted as
  // duplicates.
  const std::vector<uint8_t> data(4 * 1460, 'd');
  rig.Do([&]() -> conn::Task<void> { co_await stream->Write(data); });
  auto first = Segments(rig.TakeSent());
  ASSERT_EQ(first.size(), 4u);
  const uint32_t start = first[0].tcp.seq;

  // Three duplicate acknowledgements of the first byte: it is sent again at once.
  for (int i = 0; i < 3; ++i)
    rig.Inject(peer.Segment(kAck));
  auto fast = Segments(rig.TakeSent());
  // Just the first segment comes again: the duplicates carry no SACK blocks, so they say nothing
  // about the three behind it.
  ASSERT_EQ(fast.size(), 1u);
  EXPECT_EQ(fast[0].tcp.seq, start);
  EXPECT_EQ(fast[0].tcp.payload.size(), 1460u);

  // Nothing acknowledged: the timer sends the first segment again, and later again.
  rig.RunUntil([&] { return !rig.sent.empty(); }, std::chrono::seconds(3));
  auto timed = Segments(rig.TakeSent());
  ASSERT_FALSE(timed.empty()) << "no retransmission within 3 s";
  EXPECT_EQ(timed[0].tcp.seq, start);

  // Acknowledges all 5840 bytes at once, which must also stop the timer: the 500 ms of silence
  // below are there to catch one that still runs.
  peer.ack = start + static_cast<uint32_t>(data.size());
  rig.Inject(peer.Segment(kAck));
  rig.TakeSent();
  rig.RunUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_TRUE(rig.TakeSent().empty()) << "acknowledged data is not sent again";
}

TEST(Stack, KeepsOutOfOrderBytesReportsThemWithSackAndDeliversInOrder) {
  StackRig rig;
  Peer peer{asio::ip::make_address("2001:db8::2"), asio::ip::make_address("2001:db8:1::7")};
  conn::ConnPtr stream = Connect(rig, peer);
  ASSERT_TRUE(stream);
  // `late` stays at 1001 while the peer moves on to 1005. "efgh" then covers 1005 to 1008, so the
  // answer must still acknowledge 1001 and report the block 1005 to 1009, its end being one past
  // the last byte. Once "abcd" has come, late.seq is 1005 and the ACK is 1009.
  Peer late = peer;
  peer.seq += 4;  // "abcd" goes missing for now
  rig.Inject(peer.Segment(kAck, Bytes("efgh")));
  auto dup = Segments(rig.TakeSent());
  ASSERT_EQ(dup.size(), 1u);
  EXPECT_EQ(dup[0].tcp.ack, late.seq);
  ASSERT_EQ(dup[0].tcp.sack.size(), 1u);
  EXPECT_EQ(dup[0].tcp.sack[0].start, late.seq + 4);
  EXPECT_EQ(dup[0].tcp.sack[0].end, late.seq + 8);
  rig.Inject(late.Segment(kAck, Bytes("abcd")));
  auto filled = Segments(rig.TakeSent());
  ASSERT_FALSE(filled.empty());
  EXPECT_EQ(filled.back().tcp.ack, late.seq + 4);
  EXPECT_TRUE(filled.back().tcp.sack.empty());
  std::string got(8, '\0');
  rig.Do([&]() -> conn::Task<void> {
    auto r = co_await stream->Read(std::span(reinterpret_cast<uint8_t*>(got.data()), 8));
    got.resize(r.n);
  });
  EXPECT_EQ(got, "abcdefgh");
}

// Stream bytes in which a stretch moved by any offset differs.
std::vector<uint8_t> OffsetSensitiveBytes(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return data;
}

// What the stream gives its reader on the stack's strand, until `size` bytes or its end.
std::vector<uint8_t> ReadStream(StackRig& rig, conn::Conn& stream, size_t size) {
  std::vector<uint8_t> got(size);
  size_t have = 0;
  rig.Do([&]() -> conn::Task<void> {
    while (have < got.size()) {
      auto r = co_await stream.Read(std::span(got).subspan(have));
      // A read without bytes means the stream has ended, by a FIN or an error. The result is then
      // cut to what came, so a short stream compares unequal instead of passing with zeros at its
      // end.
      if (r.n == 0) break;
      have += r.n;
    }
  });
  got.resize(have);
  return got;
}

// The receiving side of SACK: segments beyond holes, overlapping and repeated ones arrive in
// each case's order, in chunks of the stream numbered from 0. The ACK that answers each one
// must acknowledge the chunks received in order and report the held ones, the range of the
// segment just received first (RFC 2018 section 4, what a sender uses to find new holes); at
// the end the reader gets the stream byte for byte. Each case runs from a low sequence number
// and from one where the stream crosses 2^32.
struct HeldChunksStep {
  // Ranges are half open: {1, 2} is chunk 1 alone. `acked` is a count, so it is also the number of
  // the first chunk still missing.
  std::pair<int, int> sent;                 // chunks [first, past), one segment
  int acked = 0;                            // chunks acknowledged in the answer
  std::vector<std::pair<int, int>> blocks;  // its SACK blocks in order, in chunks
};
struct HeldChunksCase {
  std::string name;
  int chunks = 0;  // the stream's length
  std::vector<HeldChunksStep> steps;
};

std::vector<HeldChunksCase> HeldChunksCases() {
  // In the first case four ranges are held after the fourth step but three reported, so {1, 2}
  // drops out. Chunk 0 then brings the ACK to 2, since chunk 1 was kept all the same. In the
  // second, {3, 6} grows the held {2, 4} to {2, 6}, and the later repeat {3, 4} moves that range
  // back to the front. In the third, {1, 5} swallows two held ranges and becomes one.
  std::vector<HeldChunksCase> cases = {
      {"holes between the held chunks, filled from the lowest",
       8,
       {{{1, 2}, 0, {{1, 2}}},
        {{3, 4}, 0, {{3, 4}, {1, 2}}},
        {{5, 6}, 0, {{5, 6}, {3, 4}, {1, 2}}},
        {{7, 8}, 0, {{7, 8}, {5, 6}, {3, 4}}},
        {{0, 1}, 2, {{7, 8}, {5, 6}, {3, 4}}},
        {{2, 3}, 4, {{7, 8}, {5, 6}}},
        {{4, 5}, 6, {{7, 8}}},
        {{6, 7}, 8, {}}}},
      {"overlapping, repeated and longer segments",
       10,
       {{{2, 4}, 0, {{2, 4}}},
        {{3, 6}, 0, {{2, 6}}},
        {{2, 4}, 0, {{2, 6}}},
        {{8, 9}, 0, {{8, 9}, {2, 6}}},
        {{3, 4}, 0, {{2, 6}, {8, 9}}},
        {{8, 10}, 0, {{8, 10}, {2, 6}}},
        {{0, 3}, 6, {{8, 10}}},
        {{5, 8}, 10, {}}}},
      {"a segment over holes and held chunks",
       7,
       {{{2, 3}, 0, {{2, 3}}},
        {{4, 5}, 0, {{4, 5}, {2, 3}}},
        {{6, 7}, 0, {{6, 7}, {4, 5}, {2, 3}}},
        {{1, 5}, 0, {{1, 5}, {6, 7}}},
        {{0, 1}, 5, {{6, 7}}},
        {{5, 6}, 7, {}}}},
  };
  // Many held segments: every odd chunk first, then the even ones. Only the three latest
  // ranges are sent while the rest wait.
  HeldChunksCase many{"many held segments", 60, {}};
  for (int odd = 1; odd < many.chunks; odd += 2) {
    HeldChunksStep step{{odd, odd + 1}, 0, {}};
    // Walks down from the chunk just sent, so the newest range leads: after chunk 7 the blocks are
    // 7, 5 and 3. The first two steps have fewer ranges to report.
    for (int k = odd; k >= 1 && step.blocks.size() < 3; k -= 2)
      step.blocks.emplace_back(k, k + 1);
    many.steps.push_back(step);
  }
  for (int even = 0; even < many.chunks; even += 2) {
    HeldChunksStep step{{even, even + 1}, even + 2, {}};
    // Filling a hole from the lowest up makes no newer range, so the last three, chunks 59, 57 and
    // 55, stay in the report until the ACK passes them. After chunk 54 the ACK is 56 and the
    // condition leaves 59 and 57.
    for (int k = many.chunks - 1; k >= many.chunks - 5; k -= 2)
      if (k > even + 1) step.blocks.emplace_back(k, k + 1);
    many.steps.push_back(step);
  }
  cases.push_back(many);
  return cases;
}

TEST(Stack, HeldSegmentsAreReportedLatestFirstAndDeliveredByteForByte) {
  constexpr uint32_t kChunk = 100;
  // The second start is 250 below 2^32, so the number wraps in the middle of chunk 2 and not on a
  // border between segments. Chunk 3 then starts at 50, and comparing sequence numbers as plain
  // integers would put it before chunk 0.
  for (const uint32_t start : {1001u, 0u - 250u}) {
    for (const HeldChunksCase& c : HeldChunksCases()) {
      SCOPED_TRACE(c.name + " from " + std::to_string(start));
      const std::vector<uint8_t> data = OffsetSensitiveBytes(c.chunks * kChunk);
      StackRig rig;
      Peer peer{asio::ip::make_address("192.0.2.2"), asio::ip::make_address("198.51.100.7")};
      // The SYN takes one number, so starting one lower puts the first stream byte exactly at
      // `start`.
      peer.seq = start - 1;
      conn::ConnPtr stream = Connect(rig, peer);
      ASSERT_TRUE(stream);
      const auto at = [&](int chunk) { return start + static_cast<uint32_t>(chunk) * kChunk; };
      for (const HeldChunksStep& step : c.steps) {
        const auto [first, past] = step.sent;
        SCOPED_TRACE("chunks " + std::to_string(first) + "-" + std::to_string(past));
        peer.seq = at(first);
        rig.Inject(
            peer.Segment(kAck, std::span(data).subspan(first * kChunk, (past - first) * kChunk)));
        auto answer = Segments(rig.TakeSent());
        ASSERT_FALSE(answer.empty()) << "no acknowledgement";
        // The last segment is the one judged, since an answer may consist of several and the
        // newest tells the current state.
        const TcpSegment& ack = answer.back().tcp;
        EXPECT_EQ(ack.ack, at(step.acked));
        std::vector<std::pair<uint32_t, uint32_t>> sent, want;
        for (const SackBlock& b : ack.sack)
          sent.emplace_back(b.start, b.end);
        for (const auto& [from, to] : step.blocks)
          want.emplace_back(at(from), at(to));
        EXPECT_EQ(sent, want);
      }
      EXPECT_TRUE(ReadStream(rig, *stream, data.size()) == data) << "the stream arrived changed";
    }
  }
}

// Held segments that overlap from other starts are each kept whole. A peer sending one at every
// byte beyond a hole would make the stack hold about window x segment bytes; past twice the
// window, new ones are neither kept nor reported, and once the hole is filled and the rest sent
// again the reader still gets the stream byte for byte.
TEST(Stack, OverlappingHeldSegmentsAreBoundedByTwiceTheWindow) {
  constexpr size_t kWindow = 8192, kSegment = 1000;
  StackOptions options;
  options.tcp_receive_buffer = kWindow;
  // The buffer starts at its full size as well, so the window is 8192 from the first segment on
  // and the bound does not move during the test.
  options.tcp_initial_receive_buffer = kWindow;
  StackRig rig(options);
  Peer peer{asio::ip::make_address("192.0.2.2"), asio::ip::make_address("198.51.100.7")};
  conn::ConnPtr stream = Connect(rig, peer);
  ASSERT_TRUE(stream);
  const uint32_t start = peer.seq;
  const std::vector<uint8_t> data = OffsetSensitiveBytes(kWindow);
  size_t reported = 0;  // highest end any SACK block named, past the hole
  // Starts run from 100 to 7192, which makes 7093 segments of 1000 bytes inside the window, about
  // 7 MB if each were kept. Sixteen take 16000 bytes; a seventeenth would pass the bound of 16384.
  for (size_t from = 100; from + kSegment <= kWindow; ++from) {
    peer.seq = start + static_cast<uint32_t>(from);
    rig.Inject(peer.Segment(kAck, std::span(data).subspan(from, kSegment)));
    for (const auto& sent : Segments(rig.TakeSent()))
      for (const SackBlock& b : sent.tcp.sack)
        reported = std::max<size_t>(reported, b.end - start);
  }
  // Held: 2 x kWindow bytes at most, so only the first 16 segments are kept (ends up to
  // 1115); without the bound every one was kept and reported, up to the window's end.
  EXPECT_GE(reported, 100 + kSegment) << "the first segments are held";
  EXPECT_LT(reported, 2000u);
  // The hole, then the whole window again: everything arrives in order.
  peer.seq = start;
  // These 100 bytes join up with the held ones. The next segment then repeats some bytes the stack
  // already has and brings the rest, and the whole stream, 8192 bytes, just fits the buffer while
  // nobody reads.
  rig.Inject(peer.Segment(kAck, std::span(data).first(100)));
  peer.seq = start + 100;
  rig.Inject(peer.Segment(kAck, std::span(data).subspan(100)));
  EXPECT_TRUE(ReadStream(rig, *stream, data.size()) == data) << "the stream arrived changed";
}

// After the reader closed, a repeat of bytes it already took (the peer missed the ACK) is
// acknowledged again; only new bytes, which nobody will read, reset the connection.
TEST(Stack, ARepeatAfterTheReaderClosedIsAcknowledgedAndNewBytesReset) {
  StackRig rig;
  Peer peer{asio::ip::make_address("192.0.2.2"), asio::ip::make_address("198.51.100.7")};
  conn::ConnPtr stream = Connect(rig, peer);
  ASSERT_TRUE(stream);
  // The copy is taken before "hello" goes out, so it can later send the same five bytes under the
  // same sequence numbers, 1001 to 1005.
  Peer repeat = peer;
  rig.Inject(peer.Segment(kAck | kPsh, Bytes("hello")));
  rig.Do([&]() -> conn::Task<void> {
    uint8_t b[8];
    co_await stream->Read(b);
  });
  stream->Close();
  (void)rig.TakeSent();

  rig.Inject(repeat.Segment(kAck | kPsh, Bytes("hello")));
  auto answer = Segments(rig.TakeSent());
  ASSERT_FALSE(answer.empty());
  EXPECT_FALSE(answer.back().tcp.Has(kRst));
  EXPECT_EQ(answer.back().tcp.ack, peer.seq);
  // The connection is still there because the peer has neither acknowledged the stack's FIN nor
  // sent its own; this is the state in which a repeat can come.
  EXPECT_EQ(rig.stack->TcpConnections(), 1u);

  // These bytes start at 1006, where the stack expects new data. With the reader gone they cannot
  // be delivered, and the reset tells the peer so, where an ACK would claim they arrived.
  rig.Inject(peer.Segment(kAck | kPsh, Bytes("more")));
  auto reset = Segments(rig.TakeSent());
  ASSERT_FALSE(reset.empty());
  EXPECT_TRUE(reset.back().tcp.Has(kRst));
  EXPECT_EQ(rig.stack->TcpConnections(), 0u);
}

TEST(Stack, ResetFromThePeerFailsTheStream) {
  StackRig rig;
  Peer peer{asio::ip::make_address("192.0.2.2"), asio::ip::make_address("198.51.100.7")};
  conn::ConnPtr stream = Connect(rig, peer);
  ASSERT_TRUE(stream);
  Peer blind = peer;
  // About 5 million numbers ahead of what the stack expects. A reset counts only if its number
  // fits the connection; the same reset with the right number, below, ends it.
  blind.seq += 5u << 20;  // far outside the window: ignored
  rig.Inject(blind.Segment(kRst));
  EXPECT_EQ(rig.stack->TcpConnections(), 1u);
  rig.Inject(peer.Segment(kRst));
  EXPECT_EQ(rig.stack->TcpConnections(), 0u);
  Error err;
  // The read starts after the reset has come, so the stream has to remember why it ended and not
  // just wake a reader that was waiting.
  rig.Do([&]() -> conn::Task<void> {
    uint8_t b[4];
    err = (co_await stream->Read(b)).err;
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "connection reset by peer");
}

// An idle connection is probed with a segment one below the next sequence number; an answer
// puts the probes off, and unanswered ones end the connection with a reset.
TEST(Stack, KeepAliveProbesAnIdlePeerAndEndsTheConnectionWhenNoneIsAnswered) {
  StackOptions options;
  // Idle time 300 ms, then 100 ms between probes, and two probes without an answer before the end.
  // After the answer below, silence leads to probes after about 300 and 400 ms and to the reset
  // after about 500 ms.
  options.tcp_keep_alive = {std::chrono::milliseconds(300), std::chrono::milliseconds(100), 2};
  StackRig rig(options);
  Peer peer{asio::ip::make_address("192.0.2.2"), asio::ip::make_address("198.51.100.7")};
  conn::ConnPtr stream = Connect(rig, peer);
  ASSERT_TRUE(stream);
  const auto probe = [&] {
    rig.RunUntil([&] { return !rig.sent.empty(); }, std::chrono::seconds(2));
    auto seen = Segments(rig.TakeSent());
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? TcpSegment{} : seen[0].tcp;
  };
  const auto started = std::chrono::steady_clock::now();
  TcpSegment first = probe();
  // The clock is read a moment after the connection went idle, so 290 ms instead of 300 leave room
  // for that gap.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(290));
  EXPECT_EQ(first.flags, kAck);
  // One below the next number is a byte the peer already has, so the probe carries nothing new,
  // yet a peer that is alive must answer it with an ACK.
  EXPECT_EQ(first.seq, peer.ack - 1);
  EXPECT_TRUE(first.payload.empty());

  // Answered: the next probe waits for the whole idle time again.
  rig.Inject(peer.Segment(kAck));
  // 200 ms lie between the probe interval of 100 and the idle time of 300, so a stack that went on
  // probing at the short interval would be caught here.
  rig.RunUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(rig.TakeSent().empty()) << "probed again before the idle time";

  EXPECT_EQ(probe().seq, peer.ack - 1);
  EXPECT_EQ(probe().seq, peer.ack - 1);
  EXPECT_TRUE(probe().Has(kRst));
  EXPECT_EQ(rig.stack->TcpConnections(), 0u);
  Error err;
  rig.Do([&]() -> conn::Task<void> {
    uint8_t b[4];
    err = (co_await stream->Read(b)).err;
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "i/o timeout");
}

TEST(Stack, WithoutKeepAliveAnIdleConnectionSendsNothing) {
  StackRig rig;
  Peer peer{asio::ip::make_address("192.0.2.2"), asio::ip::make_address("198.51.100.7")};
  ASSERT_TRUE(Connect(rig, peer));
  rig.RunUntil([] { return false; }, std::chrono::milliseconds(400));
  EXPECT_TRUE(rig.TakeSent().empty());
  EXPECT_EQ(rig.stack->TcpConnections(), 1u);
}

TEST(Stack, UdpFlowsReachTheHandlerAndRepliesGoBackUntilTheyExpire) {
  for (bool independent : {false, true}) {
    SCOPED_TRACE(independent ? "endpoint independent" : "per destination");
    StackOptions options;
    options.udp_timeout = std::chrono::seconds(1);
    options.endpoint_independent_nat = independent;
    // Both modes get the same three datagrams. Per destination the flow depends on source and
    // destination, so the third opens a second flow; endpoint independent it depends on the source
    // alone, so all three share one reply object.
    StackRig rig(options);
    const auto src = asio::ip::make_address("192.0.2.2");
    const auto dst1 = asio::ip::make_address("198.51.100.53");
    const auto dst2 = asio::ip::make_address("198.51.100.54");
    rig.Inject(BuildUdpPacket(src, 5000, dst1, 53, Bytes("query1")));
    rig.Inject(BuildUdpPacket(src, 5000, dst1, 53, Bytes("query2")));
    rig.Inject(BuildUdpPacket(src, 5000, dst2, 53, Bytes("query3")));
    ASSERT_EQ(rig.handler->packets.size(), 3u);
    auto& h = rig.handler->packets;
    EXPECT_EQ(std::string(h[1].payload.begin(), h[1].payload.end()), "query2");
    EXPECT_EQ(h[2].destination, (Endpoint{dst2, 53}));
    EXPECT_EQ(h[0].reply, h[1].reply) << "one flow per source and destination";
    EXPECT_EQ(h[0].reply == h[2].reply, independent);
    EXPECT_EQ(rig.stack->UdpFlows(), independent ? 1u : 2u);

    // The endpoint given to Send becomes the source of the datagram, so the answer seems to come
    // from the server the client asked.
    h[0].reply->Send({'o', 'k'}, Endpoint{dst1, 53});
    auto out = rig.TakeSent();
    ASSERT_EQ(out.size(), 1u);
    auto ip = ParseIpPacket(out[0]);
    ASSERT_TRUE(ip);
    auto udp = ParseUdp(*ip);
    ASSERT_TRUE(udp) << "valid checksum";
    EXPECT_EQ(ip->src, dst1);
    EXPECT_EQ(ip->dst, src);
    EXPECT_EQ(udp->dst_port, 5000);
    EXPECT_EQ(udp->src_port, 53);

    rig.RunUntil([&] { return rig.stack->UdpFlows() == 0; }, std::chrono::seconds(4));
    EXPECT_EQ(rig.stack->UdpFlows(), 0u) << "an idle flow is forgotten after udp-timeout";
    // The test still holds the reply object, so it outlives its flow; sending through it must then
    // do nothing.
    h[0].reply->Send({'l', 'a', 't', 'e'}, Endpoint{dst1, 53});
    EXPECT_TRUE(rig.TakeSent().empty()) << "an expired flow sends nothing";
  }
}

std::vector<uint8_t> EchoRequest(const address& src, const address& dst, uint16_t id) {
  // An echo request of 12 bytes: type 8 for ICMPv4 or 128 for ICMPv6, code 0, a checksum field of
  // zero, the identifier high byte first, sequence number 1 and the text "ping". The identifier
  // 0x1234 is therefore found in bytes 4 and 5 of the reply.
  std::vector<uint8_t> m = {static_cast<uint8_t>(src.is_v4() ? 8 : 128),
                            0,
                            0,
                            0,
                            static_cast<uint8_t>(id >> 8),
                            static_cast<uint8_t>(id),
                            0,
                            1,
                            'p',
                            'i',
                            'n',
                            'g'};
  return BuildIcmpPacket(src, dst, m);
}

TEST(Stack, AnswersPingsItselfOrHandsThemToTheForwarder) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    const auto src = asio::ip::make_address(f.peer), dst = asio::ip::make_address(f.target);
    {
      StackRig rig;
      rig.Inject(EchoRequest(src, dst, 0x1234));
      auto out = rig.TakeSent();
      ASSERT_EQ(out.size(), 1u);
      auto ip = ParseIpPacket(out[0]);
      ASSERT_TRUE(ip);
      EXPECT_EQ(ip->src, dst);
      EXPECT_EQ(ip->dst, src);
      ASSERT_GE(ip->payload.size(), 12u);
      EXPECT_EQ(ip->payload[0], src.is_v4() ? 0 : 129) << "echo reply";
      EXPECT_EQ(ip->payload[4], 0x12);
      EXPECT_EQ(ip->payload[5], 0x34);
      // ICMPv6 includes a pseudo header of both addresses, length and protocol in its checksum,
      // ICMPv4 does not, so its sum starts at 0. Adding up a message with its checksum in place
      // gives 0 when it is right.
      const uint32_t pseudo = src.is_v6()
                                  ? PseudoHeaderSum(ip->src, ip->dst, kProtoICMPv6,
                                                    static_cast<uint32_t>(ip->payload.size()))
                                  : 0;
      EXPECT_EQ(ChecksumFinish(ChecksumAdd(pseudo, ip->payload)), 0) << "reply checksum";
    }
    {
      StackRig rig;
      rig.handler->forward_pings = true;
      rig.Inject(EchoRequest(src, dst, 7));
      rig.Inject(EchoRequest(src, dst, 7));
      EXPECT_EQ(rig.handler->echo_asked.size(), 1u) << "asked once per pair";
      EXPECT_EQ(rig.handler->forwarder->sent.size(), 2u);
      EXPECT_TRUE(rig.TakeSent().empty());
      auto reply = rig.handler->forwarder->sent[0];
      // Turns the forwarded request into its reply by changing the type, 0 for ICMPv4 and 129 for
      // ICMPv6; identifier and text stay as the pinging host sent them.
      reply[0] = src.is_v4() ? 0 : 129;
      // The addresses are the reply's own, source first, so the pinged host comes before the one
      // that asked. The call further down gives them the other way round and so names a pair
      // without a ping.
      rig.stack->DeliverEchoReply(dst, src, reply);
      auto out = rig.TakeSent();
      ASSERT_EQ(out.size(), 1u);
      // A reply for a pair that never pinged is dropped.
      rig.stack->DeliverEchoReply(src, dst, reply);
      EXPECT_TRUE(rig.TakeSent().empty());
    }
  }
}

std::vector<uint8_t> Fragment(const std::vector<uint8_t>& whole_udp_packet, size_t from, size_t to,
                              bool more) {
  // Slices the UDP part of an IPv4 packet into a fragment with a fresh header.
  std::vector<uint8_t> f(20 + (to - from));
  // The old 20-byte header serves as a pattern: addresses and protocol stay, while length,
  // identifier, fragment field and checksum are written anew below.
  std::copy(whole_udp_packet.begin(), whole_udp_packet.begin() + 20, f.begin());
  std::copy(whole_udp_packet.begin() + 20 + static_cast<ptrdiff_t>(from),
            whole_udp_packet.begin() + 20 + static_cast<ptrdiff_t>(to), f.begin() + 20);
  const size_t total = f.size();
  f[2] = static_cast<uint8_t>(total >> 8);
  f[3] = static_cast<uint8_t>(total);
  // The same identifier in each fragment makes them parts of one datagram. As it is fixed,
  // fragments of two datagrams between the same hosts would be mixed up, so a stack should be
  // given just one.
  f[4] = 0x42;
  f[5] = 0x42;
  // The offset counts in units of 8 bytes, so `from` must be a multiple of 8. 1480 becomes 185,
  // and with the more-fragments bit 0x2000 the field is 0x20b9.
  const uint16_t off = static_cast<uint16_t>(from / 8) | (more ? 0x2000 : 0);
  f[6] = static_cast<uint8_t>(off >> 8);
  f[7] = static_cast<uint8_t>(off);
  // The checksum field must be zero while the header is summed, or the old value would enter the
  // new one.
  f[10] = f[11] = 0;
  const uint16_t sum = ChecksumFinish(ChecksumAdd(0, std::span(f).first(20)));
  f[10] = static_cast<uint8_t>(sum >> 8);
  f[11] = static_cast<uint8_t>(sum);
  return f;
}

TEST(Stack, ReassemblesFragmentsWithinBounds) {
  const auto src = asio::ip::make_address("192.0.2.2"),
             dst = asio::ip::make_address("198.51.100.9");
  std::vector<uint8_t> payload(3000);
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<uint8_t>(i * 7);
  const auto whole = BuildUdpPacket(src, 4000, dst, 4001, payload);  // UDP part: 3008 bytes
  struct Case {
    const char* name;
    std::vector<std::tuple<size_t, size_t, bool>> parts;
    bool delivered;
  };
  // The whole UDP part is 3008 bytes: 1480, 1480 and 48. In the overlap case the second part
  // starts 8 bytes early, one unit of the offset field. In the "two ends" case a part ending at
  // 2960 claims to be the last, and another then ends at 3008.
  const Case cases[] = {
      {"in order", {{0, 1480, true}, {1480, 2960, true}, {2960, 3008, false}}, true},
      {"last first", {{2960, 3008, false}, {0, 1480, true}, {1480, 2960, true}}, true},
      {"a hole", {{0, 1480, true}, {2960, 3008, false}}, false},
      {"overlap", {{0, 1480, true}, {1472, 2960, true}, {2960, 3008, false}}, false},
      {"two ends", {{0, 1480, true}, {1480, 2960, false}, {2960, 3008, false}}, false},
  };
  for (const Case& c : cases) {
    // A new stack for each case, so fragments left waiting by a refused datagram cannot complete
    // the next one, which has the same identifier.
    StackRig rig;
    for (const auto& [from, to, more] : c.parts)
      rig.Inject(Fragment(whole, from, to, more));
    ASSERT_EQ(rig.handler->packets.size(), c.delivered ? 1u : 0u) << c.name;
    if (c.delivered) {
      EXPECT_EQ(rig.handler->packets[0].payload, payload) << c.name;
    }
  }
}

TEST(Reassembler, HoldsNoMoreThanItsLimits) {
  Reassembler::Limits limits;
  limits.max_datagrams = 2;
  limits.max_bytes = 4000;
  limits.timeout = std::chrono::seconds(30);
  Reassembler r(limits);
  // The time is handed to Add, so the expiry can be tested by adding 31 seconds to it, with no
  // waiting.
  const auto now = Reassembler::Clock::now();
  std::vector<uint8_t> bytes(1480);
  IpPacket p;
  p.src = asio::ip::make_address("192.0.2.2");
  p.dst = asio::ip::make_address("198.51.100.9");
  p.protocol = kProtoUDP;
  p.payload = bytes;
  for (uint32_t id = 1; id <= 3; ++id) {
    p.fragment = FragmentInfo{id, 0, true};
    EXPECT_FALSE(r.Add(p, now));
  }
  EXPECT_EQ(r.PendingDatagrams(), 2u) << "the third datagram is refused";
  // Two datagrams hold 2960 bytes; another 1480 for the first would make 4440, over the limit of
  // 4000. The whole of datagram 1 goes, since it could no longer be completed, and datagram 2
  // stays with its 1480 bytes.
  p.fragment = FragmentInfo{1, 1480, true};
  EXPECT_FALSE(r.Add(p, now));
  EXPECT_EQ(r.PendingDatagrams(), 1u) << "going over the byte limit drops that datagram";
  EXPECT_LE(r.PendingBytes(), 4000u);
  p.fragment = FragmentInfo{9, 0, true};
  EXPECT_FALSE(r.Add(p, now + std::chrono::seconds(31)));
  // The one left is the new datagram 9: at 31 seconds datagram 2 has passed its 30, and dropping
  // it also makes the room.
  EXPECT_EQ(r.PendingDatagrams(), 1u) << "timed-out datagrams are dropped";
}

}  // namespace
}  // namespace tarsel::netstack

namespace tarsel::netstack {
namespace {

// Moves what each stack sends to the other until `done` or the time is up.
void Shuttle(StackRig& a, StackRig& b, const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  // Both stacks run on this one thread in turn. Inject polls the receiving side at once, so its
  // answers are ready to be carried back, and the short runs at the end of each round let the
  // timers of both fire.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    for (auto& p : a.TakeSent())
      b.Inject(p);
    for (auto& p : b.TakeSent())
      a.Inject(p);
    a.io.run_for(std::chrono::milliseconds(1));
    b.io.run_for(std::chrono::milliseconds(1));
  }
}

TEST(StackDial, OpensAConnectionToAnotherStackAndCarriesBytesBothWays) {
  for (const char* pair : {"v4", "v6"}) {
    const bool v4 = std::string(pair) == "v4";
    const auto client_ip = asio::ip::make_address(v4 ? "198.51.100.2" : "2001:db8:77::2");
    const auto server_ip = asio::ip::make_address(v4 ? "198.51.100.1" : "2001:db8:77::1");
    StackRig client, server;
    // Starts as an error so that a dial that never finishes is not taken for a connection;
    // `finished` tells the two apart.
    Result<conn::ConnPtr> dialed = Error::New("not finished");
    bool finished = false;
    asio::co_spawn(
        client.strand,
        [&]() -> conn::Task<void> {
          dialed = co_await client.stack->DialTcp({client_ip, 0}, {server_ip, 80});
          finished = true;
        },
        asio::detached);
    // Waits for both ends: the dialer is done when the SYN-ACK arrives, but the server's handler
    // gets its stream only when the ACK after it does.
    Shuttle(client, server, [&] { return finished && !server.handler->streams.empty(); });
    ASSERT_TRUE(finished) << pair;
    ASSERT_TRUE(dialed) << dialed.error().text();
    ASSERT_EQ(server.handler->destinations.size(), 1u);
    EXPECT_EQ(server.handler->destinations[0], (Endpoint{server_ip, 80}));
    EXPECT_EQ(server.handler->sources[0].address, client_ip);
    // The dial gave port 0, so the stack picks one itself; 49152 is where the range for such ports
    // begins.
    EXPECT_GE(server.handler->sources[0].port, 49152);

    // 200 kB up, an answer down.
    std::vector<uint8_t> up(200000);
    for (size_t i = 0; i < up.size(); ++i)
      up[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> received;
    bool wrote = false;
    asio::co_spawn(
        client.strand,
        [&]() -> conn::Task<void> {
          size_t at = 0;
          while (at < up.size()) {
            // A write may take fewer bytes than offered, so the loop goes on from what was taken.
            // 200000 bytes are also more than the first flight can carry, so the transfer depends
            // on the ACKs that Shuttle brings back.
            auto r = co_await (*dialed)->Write(std::span(up).subspan(at));
            if (r.err) co_return;
            at += r.n;
          }
          wrote = true;
        },
        asio::detached);
    auto stream = server.handler->streams[0];
    asio::co_spawn(
        server.strand,
        [&]() -> conn::Task<void> {
          std::vector<uint8_t> buf(65536);
          while (received.size() < up.size()) {
            auto r = co_await stream->Read(buf);
            if (r.err) co_return;
            received.insert(received.end(), buf.begin(), buf.begin() + r.n);
          }
          // The array lives in the coroutine's frame, so it is still there if the write has to
          // wait.
          const uint8_t answer[] = {'o', 'k'};
          co_await stream->Write(answer);
        },
        asio::detached);
    std::vector<uint8_t> answer(2);
    bool answered = false;
    asio::co_spawn(
        client.strand,
        [&]() -> conn::Task<void> {
          auto r = co_await (*dialed)->Read(answer);
          answered = !r.err && r.n == 2;
        },
        asio::detached);
    Shuttle(client, server, [&] { return wrote && answered; });
    EXPECT_EQ(received, up) << pair;
    EXPECT_TRUE(answered) << pair;
    server.handler->streams.clear();
  }
}

// Sockets of a stack that owns tunnel addresses: each has a port of its own, sends from the
// address of the destination's family, and takes what comes to its port and addresses; the
// rest still goes to the handler.
TEST(StackListen, UdpSocketsSendFromTheirFamilysAddressAndTakeTheirAnswers) {
  StackRig rig;
  const auto v4 = asio::ip::make_address("198.51.100.2"),
             v6 = asio::ip::make_address("2001:db8::2");
  const auto server4 = asio::ip::make_address("198.51.100.1");
  const auto server6 = asio::ip::make_address("2001:db8::1");
  auto first = rig.stack->ListenUdp({v4, v6});
  auto second = rig.stack->ListenUdp({v4, v6});
  auto only_v4 = rig.stack->ListenUdp({v4});
  ASSERT_TRUE(first && second && only_v4);
  const uint16_t port = (*first)->LocalAddr().Port();
  EXPECT_GE(port, 49152);
  EXPECT_NE((*second)->LocalAddr().Port(), port);

  // Each destination is paired with the socket's address of the same family, which the packet must
  // carry as its source; the port is the same for both families.
  struct Sent {
    const address& to;
    const address& from;
  } const sends[] = {{server4, v4}, {server6, v6}};
  for (const Sent& s : sends) {
    rig.Do([&]() -> conn::Task<void> {
      auto w = co_await (*first)->WriteTo(Bytes("query"), conn::Addr::Udp(s.to, 53));
      EXPECT_FALSE(w.err);
      EXPECT_EQ(w.n, 5u);
    });
    auto out = rig.TakeSent();
    ASSERT_EQ(out.size(), 1u);
    auto ip = ParseIpPacket(out[0]);
    ASSERT_TRUE(ip);
    auto udp = ParseUdp(*ip);
    ASSERT_TRUE(udp);
    EXPECT_EQ(ip->src, s.from);
    EXPECT_EQ(ip->dst, s.to);
    EXPECT_EQ(udp->src_port, port);
    EXPECT_EQ(udp->dst_port, 53);
  }
  rig.Do([&]() -> conn::Task<void> {
    auto w = co_await (*only_v4)->WriteTo(Bytes("query"), conn::Addr::Udp(server6, 53));
    // The socket has no IPv6 address, so the write fails with this text and, as the next check
    // shows, no packet leaves.
    EXPECT_EQ(w.err ? w.err.text() : "sent", "no tunnel address of the IPv6 family");
  });
  EXPECT_TRUE(rig.TakeSent().empty());

  // The answer arrives before anyone reads, so the socket has to keep it until the ReadFrom below.
  rig.Inject(BuildUdpPacket(server6, 53, v6, port, Bytes("answer")));
  // The right port on an address the socket does not have is not its datagram.
  rig.Inject(
      BuildUdpPacket(server4, 53, asio::ip::make_address("198.51.100.9"), port, Bytes("stray")));
  rig.Do([&]() -> conn::Task<void> {
    std::vector<uint8_t> buf(64);
    auto r = co_await (*first)->ReadFrom(buf);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n)), "answer");
    EXPECT_EQ(r.addr.String(), "[2001:db8::1]:53");
  });
  // The stray datagram is the one entry here. The answer went to the socket and must not show up
  // at the handler as well.
  ASSERT_EQ(rig.handler->packets.size(), 1u);
  EXPECT_EQ(rig.handler->packets[0].destination.address.to_string(), "198.51.100.9");

  // A closed socket's port is the handler's again.
  (*first)->Close();
  // Whatever Close leaves to the loop has to run before the next datagram comes, so that the port
  // is free by then.
  rig.io.poll();
  rig.Inject(BuildUdpPacket(server4, 53, v4, port, Bytes("late")));
  EXPECT_EQ(rig.handler->packets.size(), 2u);

  // Closing the stack ends a waiting reader.
  Error err;
  bool read_ended = false;
  asio::co_spawn(
      rig.strand,
      [&]() -> conn::Task<void> {
        std::vector<uint8_t> buf(64);
        err = (co_await (*second)->ReadFrom(buf)).err;
        read_ended = true;
      },
      asio::detached);
  // Brings the reader to its wait. The check after it makes sure that the read really is pending,
  // so that its end can be put down to the Close.
  rig.io.poll();
  EXPECT_FALSE(read_ended);
  rig.stack->Close();
  rig.RunUntil([&] { return read_ended; }, std::chrono::seconds(2));
  ASSERT_TRUE(read_ended);
  EXPECT_EQ(err, conn::kClosed);
  EXPECT_FALSE(rig.stack->ListenUdp({v4}));
}

TEST(StackDial, ResetAnswerRefusesTheDial) {
  StackRig client;
  Result<conn::ConnPtr> dialed = Error::New("not finished");
  bool finished = false;
  asio::co_spawn(
      client.strand,
      [&]() -> conn::Task<void> {
        dialed = co_await client.stack->DialTcp({asio::ip::make_address("198.51.100.2"), 40000},
                                                {asio::ip::make_address("198.51.100.1"), 81});
        finished = true;
      },
      asio::detached);
  auto sent = client.TakeSent();
  // Nothing answers on this device, so the SYN is the only packet. The test parses it to learn the
  // sequence number that its own answer has to acknowledge.
  ASSERT_EQ(sent.size(), 1u);
  auto ip = ParseIpPacket(sent[0]);
  auto syn = ParseTcpSegment(*ip);
  ASSERT_TRUE(syn && syn->Has(kSyn) && !syn->Has(kAck));
  EXPECT_TRUE(syn->sack_permitted);
  client.Inject(
      BuildTcpPacket(ip->dst, 81, ip->src, 40000, 0, syn->seq + 1, kRst | kAck, 0, {}, {}));
  client.RunUntil([&] { return finished; }, std::chrono::seconds(2));
  ASSERT_TRUE(finished);
  ASSERT_FALSE(dialed);
  EXPECT_EQ(dialed.error().text(), "connection refused");
  // A refused dial leaves no half-open connection behind.
  EXPECT_EQ(client.stack->TcpConnections(), 0u);
}

}  // namespace
}  // namespace tarsel::netstack
