// The receive buffer grows from its initial size while the consumer takes each batch's bytes
// as they came, and stays where it is while the consumer leaves bytes behind.
#include <gtest/gtest.h>

#include "netstack/ip_packet.h"
#include "netstack/tcp_connection.h"

namespace tarsel::netstack {
namespace {

using namespace tcp_flag;

const TcpEndpoints kWindowEnds{boost::asio::ip::make_address("198.51.100.7"), 80,
                               boost::asio::ip::make_address("192.0.2.2"), 40000};

// A connection made from a SYN with window scaling, its sent segments kept.
class WindowRig {
 public:
  WindowRig() {
    TcpSettings settings;
    settings.initial_receive_buffer = 256 * 1024;
    settings.receive_buffer = 1024 * 1024;
    TcpSegment syn;
    syn.src_port = 40000;
    syn.dst_port = 80;
    syn.seq = 1000;
    syn.flags = kSyn;
    syn.window = 65535;
    syn.mss = 1460;
    syn.window_scale = 7;
    tcp = std::make_unique<TcpConnection>(
        kWindowEnds, syn, settings, 5000,
        [this](std::vector<uint8_t> p, uint16_t) { sent.push_back(std::move(p)); }, now);
    scale = *Last().window_scale;
    TcpSegment ack;
    ack.src_port = 40000;
    ack.dst_port = 80;
    ack.seq = next;
    ack.ack = 5001;
    ack.flags = kAck;
    ack.window = 65535;
    tcp->OnSegment(ack, now);
  }

  // One batch of `segments` full segments held in place; the consumer takes `taken` bytes of
  // them before the batch ends. Answers the window the batch's acknowledgement advertises.
  size_t Batch(int segments, size_t taken) {
    for (int i = 0; i < segments; ++i) {
      TcpSegment data;
      data.src_port = 40000;
      data.dst_port = 80;
      data.seq = next;
      data.ack = 5001;
      data.flags = kAck;
      data.window = 65535;
      data.payload = payload;
      data.payload_lasts_batch = true;
      tcp->OnSegment(data, now);
      next += static_cast<uint32_t>(payload.size());
    }
    tcp->Consume(std::min(taken, tcp->Readable()));
    tcp->EndBatch();
    tcp->FlushAck();
    return size_t{Last().window} << scale;
  }

  TcpSegment Last() {
    ip = *ParseIpPacket(sent.back());
    return *ParseTcpSegment(ip);
  }

  TcpConnection::Clock::time_point now = TcpConnection::Clock::now();
  std::vector<std::vector<uint8_t>> sent;
  std::unique_ptr<TcpConnection> tcp;
  std::vector<uint8_t> payload = std::vector<uint8_t>(1460, 'x');
  IpPacket ip;
  uint8_t scale = 0;
  uint32_t next = 1001;
};

TEST(TcpReceiveWindow, GrowsWhileTheConsumerKeepsUpAndNeverPastItsLimit) {
  WindowRig rig;
  const struct {
    const char* what;
    bool consumer_keeps_up;
    size_t window_at_least, window_at_most;
  } steps[] = {
      {"a consumer that leaves bytes keeps the initial buffer", false, 0, 256 * 1024},
      {"taking a batch as it came doubles the buffer", true, 300 * 1024, 512 * 1024},
      {"and again", true, 600 * 1024, 1024 * 1024},
      {"up to the limit", true, 1000 * 1024, 1024 * 1024},
      {"which holds", true, 1000 * 1024, 1024 * 1024},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const size_t left = step.consumer_keeps_up ? 0 : 1460;
    const size_t window = rig.Batch(10, 10 * 1460 - left);
    EXPECT_GE(window, step.window_at_least);
    EXPECT_LE(window, step.window_at_most);
    rig.tcp->Consume(rig.tcp->Readable());
  }
}

}  // namespace
}  // namespace tarsel::netstack
