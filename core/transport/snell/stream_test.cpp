/*
 * Runs the encrypted layers of several versions end to end in memory: one end writes into a
 * MemoryConn, and the bytes it collected become the input of a second connection with the same
 * key. The cases cover the reply in front of the data, a session reused for a second request, and
 * datagram boundaries.
 */
#include "transport/snell/stream.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/shadowsocks/crypto/read_full.h"
#include "transport/shadowsocks/shadowaead/stream.h"
#include "transport/snell/header.h"
#include "transport/snell/udp_packet.h"

namespace tarsel::transport::snell {
namespace {

using shadowsocks::crypto::MemoryConn;

const std::vector<uint8_t> kStreamPsk = {'k', 'e', 'y'};

// What a client's ClientConn reads when the server wrote `server_plain` (then ended).
conn::IoResult ClientReads(int version, const std::vector<std::vector<uint8_t>>& server_writes,
                           std::vector<uint8_t>& buf) {
  boost::asio::io_context ioc;
  auto wire = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  auto server = EncryptedConn(wire, kStreamPsk, version);
  for (const auto& w : server_writes)
    EXPECT_FALSE(conn::RunTask(ioc, server->Write(w)).err);
  // The written bytes are replayed through a fresh MemoryConn, so the client has its own cipher
  // state and must take the salt from the wire.
  ClientConn client(
      EncryptedConn(std::make_shared<MemoryConn>(ioc, wire->Written()), kStreamPsk, version));
  return conn::RunTask(ioc, client.Read(buf));
}

TEST(SnellStream, ClientReadsTheReplyFirst) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> writes;
    std::string want;  // data, or the error text
  };
  // The first two cases differ in where the chunk ends: the reply byte 0x00 must be taken off
  // whether "hi" shares its chunk or follows in the next one.
  const Case cases[] = {
      {"ready with data", {{0x00, 'h', 'i'}}, "hi"},
      {"ready, data in the next chunk", {{0x00}, {'h', 'i'}}, "hi"},
      {"remote EOF",
       {ErrorReply(101, "Remote EOF")},
       "server reported code: 101, message: Remote EOF"},
      {"pong is no reply to a connect", {{0x01}}, "command not support"},
  };
  // Versions 4 and 5 both take the version-4 framing, since EncryptedConn sends anything above 3
  // there.
  for (int version : {1, 2, 3, 4, 5}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(version) + " " + c.name);
      std::vector<uint8_t> buf(64);
      auto r = ClientReads(version, c.writes, buf);
      if (r.err)
        EXPECT_EQ(r.err.text(), c.want);
      else
        EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n)), c.want);
    }
  }
}

TEST(SnellStream, ReplyIsReadOncePerRequest) {
  boost::asio::io_context ioc;
  auto wire = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  auto server = EncryptedConn(wire, kStreamPsk, 4);
  // The empty vector in the middle is written as a zero chunk, which closes the first request
  // before the second reply.
  for (std::vector<uint8_t> w :
       {std::vector<uint8_t>{0x00, 'a'}, std::vector<uint8_t>{}, std::vector<uint8_t>{0x00, 'b'}})
    ASSERT_FALSE(conn::RunTask(ioc, server->Write(w)).err);
  ClientConn client(
      EncryptedConn(std::make_shared<MemoryConn>(ioc, wire->Written()), kStreamPsk, 4));
  std::vector<uint8_t> buf(8);
  auto r = conn::RunTask(ioc, client.Read(buf));
  ASSERT_FALSE(r.err);
  EXPECT_EQ(buf[0], 'a');
  // The reply flag is still set here, so this read goes straight to the encrypted layer and meets
  // the zero chunk.
  EXPECT_EQ(conn::RunTask(ioc, client.Read(buf)).err, shadowsocks::shadowaead::kZeroChunk);
  // Without this call the next read would return the frame as plain data: 2 bytes, 0x00 and 'b',
  // instead of 1.
  client.ExpectReply();  // the next request on the same session
  r = conn::RunTask(ioc, client.Read(buf));
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.n, 1u);
  EXPECT_EQ(buf[0], 'b');
}

TEST(SnellStream, DatagramsStayWholeInEveryVersion) {
  const std::vector<uint8_t> addr = {0x01, 127, 0, 0, 1, 0, 53};
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    boost::asio::io_context ioc;
    auto wire = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
    auto client = EncryptedConn(wire, kStreamPsk, version);
    std::vector<std::vector<uint8_t>> sent;
    // The head for this IPv4 address is 9 bytes, so 16374 gives 9 + 16374 = 16383, exactly
    // kMaxDatagram. The small sizes around it show that neither neighbour is merged with it.
    for (size_t size : {size_t{1}, size_t{16374}, size_t{900}}) {
      auto d = UdpRequest(addr, std::vector<uint8_t>(size, static_cast<uint8_t>(size)));
      ASSERT_TRUE(d.ok());
      ASSERT_FALSE(conn::RunTask(ioc, WritePacketFrame(*client, *d)).err);
      sent.push_back(*d);
    }
    auto server =
        EncryptedConn(std::make_shared<MemoryConn>(ioc, wire->Written(), 100), kStreamPsk, version);
    // The buffer holds the largest datagram, so a short read would mean a split frame and not a
    // lack of room.
    std::vector<uint8_t> buf(kMaxDatagram);
    for (const auto& want : sent) {
      auto r = conn::RunTask(ioc, server->Read(buf));
      ASSERT_FALSE(r.err);
      EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n)), want);
    }
  }
}

}  // namespace
}  // namespace tarsel::transport::snell
