#include "dns/udp_batch.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

namespace tarsel::dns {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// A datagram of `size` bytes whose content tells it from the others.
std::vector<uint8_t> Numbered(size_t index, size_t size) {
  std::vector<uint8_t> d(size);
  for (size_t i = 0; i < size; ++i)
    d[i] = static_cast<uint8_t>(index * 31 + i);
  return d;
}

struct Loopback {
  asio::io_context io;
  udp::socket sender{io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::vector<udp::socket> receivers;

  explicit Loopback(size_t peers) {
    for (size_t i = 0; i < peers; ++i)
      receivers.emplace_back(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  }
};

using Datagrams = std::vector<std::vector<uint8_t>>;

// Adds each receiver's datagrams, as the batch cut them, to `got` until `want` more came in.
void Collect(Loopback& l, UdpReceiveBatch* batch, size_t want, std::vector<Datagrams>& got) {
  size_t count = 0;
  for (int round = 0; round < 200 && count < want; ++round) {
    for (size_t r = 0; r < l.receivers.size(); ++r) {
      l.receivers[r].non_blocking(true);
      if (batch) {
        boost::system::error_code ec;
        const size_t n = batch->Receive(l.receivers[r], ec);
        for (size_t i = 0; i < n; ++i) {
          const auto data = batch->Data(i);
          const size_t segment = batch->SegmentSize(i);
          if (data.empty()) {
            got[r].emplace_back();
            ++count;
            continue;
          }
          for (size_t at = 0; at < data.size(); at += segment, ++count)
            got[r].emplace_back(data.begin() + at,
                                data.begin() + std::min(data.size(), at + segment));
        }
        continue;
      }
      std::vector<uint8_t> buffer(65536);
      boost::system::error_code ec;
      while (true) {
        const size_t n = l.receivers[r].receive(asio::buffer(buffer), 0, ec);
        if (ec) break;
        got[r].emplace_back(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n));
        ++count;
      }
    }
    if (count < want) l.io.run_for(std::chrono::milliseconds(5));
  }
}

// The first difference, or "" when there is none.
std::string Difference(const Datagrams& got, const Datagrams& want) {
  for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    if (i >= got.size()) return "datagram " + std::to_string(i) + " missing";
    if (i >= want.size()) return "datagram " + std::to_string(i) + " too many";
    if (got[i] != want[i])
      return "datagram " + std::to_string(i) + ": " + std::to_string(got[i].size()) +
             " bytes, not the " + std::to_string(want[i].size()) + " sent";
  }
  return "";
}

struct Case {
  const char* name;
  // Datagram sizes in the order sent, and the receiver each goes to.
  std::vector<std::pair<size_t, size_t>> datagrams;
};

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"one size, one peer", {}},
      {"a shorter last one ends a run", {}},
      {"a longer one starts a new run", {{100, 0}, {100, 0}, {1400, 0}, {1400, 0}, {20, 0}}},
      {"two peers alternating", {}},
      {"more than one run can hold", {}},
      {"empty datagrams", {{0, 0}, {0, 0}, {10, 0}}},
  };
  for (size_t i = 0; i < 10; ++i)
    cases[0].datagrams.push_back({1440, 0});
  for (size_t i = 0; i < 5; ++i)
    cases[1].datagrams.push_back({1440, 0});
  cases[1].datagrams.push_back({60, 0});
  cases[1].datagrams.push_back({1440, 0});
  for (size_t i = 0; i < 8; ++i)
    cases[3].datagrams.push_back({1200, i % 2});
  for (size_t i = 0; i < 150; ++i)
    cases[4].datagrams.push_back({1440, 0});
  return cases;
}

// Whatever runs the batch forms, every datagram arrives as sent, in order, at its peer; with
// coalescing on the receiving side, cut back where it was.
TEST(UdpBatch, SegmentedSendsArriveAsSentDatagrams) {
  for (bool coalesce : {false, true}) {
    for (const Case& c : Cases()) {
      SCOPED_TRACE(std::string(c.name) + (coalesce ? ", coalescing receiver" : ""));
      Loopback l(2);
      UdpSendBatch out;
      if (!out.EnableSegmentation(l.sender)) GTEST_SKIP() << "no UDP segmentation here";
      UdpReceiveBatch in;
      if (coalesce && !in.EnableCoalescing(l.receivers[0])) GTEST_SKIP() << "no UDP GRO here";
      std::vector<Datagrams> want(2), got(2);
      // Sent in batches of at most 64, as the tunnel does, each taken in before the next (the
      // socket buffer holds no more).
      for (size_t i = 0; i < c.datagrams.size(); ++i) {
        const auto [size, peer] = c.datagrams[i];
        auto d = Numbered(i, size);
        out.Add(l.receivers[peer].local_endpoint()) = d;
        want[peer].push_back(d);
        if (out.size() == 64 || i + 1 == c.datagrams.size()) {
          const size_t sent = out.size();
          out.Send(l.sender);
          EXPECT_TRUE(out.empty());
          out.Clear();
          Collect(l, coalesce ? &in : nullptr, sent, got);
        }
      }
      EXPECT_EQ(Difference(got[0], want[0]), "");
      EXPECT_EQ(Difference(got[1], want[1]), "");
      EXPECT_TRUE(out.segmenting());
    }
  }
}

}  // namespace
}  // namespace tarsel::dns
