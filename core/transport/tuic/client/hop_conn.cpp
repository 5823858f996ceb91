#include "transport/tuic/client/hop_conn.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarsel::transport::tuic {

namespace nc = common::net::conn;

HopConn::~HopConn() {
  Close();
}

nc::Task<nc::IoResult> HopConn::Read(std::span<uint8_t> p) {
  auto inner = inner_;
  return OnExecutor(inner->get_executor(), inner->Read(p));
}

nc::Task<nc::IoResult> HopConn::Write(std::span<const uint8_t> p) {
  auto inner = inner_;
  return OnExecutor(inner->get_executor(), inner->Write(p));
}

Error HopConn::CloseWrite() {
  Post([](nc::Conn& c) { c.CloseWrite(); });
  return {};
}

HopPacketConn::~HopPacketConn() {
  Close();
}

nc::Task<nc::ReadFromResult> HopPacketConn::ReadFrom(std::span<uint8_t> p) {
  auto inner = inner_;
  return OnExecutor(inner->get_executor(), inner->ReadFrom(p));
}

namespace {
nc::Task<nc::IoResult> WriteToInner(nc::PacketConnPtr c, std::span<const uint8_t> data,
                                    nc::Addr to) {
  co_return co_await c->WriteTo(data, to);
}
}  // namespace

nc::Task<nc::IoResult> HopPacketConn::WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) {
  auto inner = inner_;
  return OnExecutor(inner->get_executor(), WriteToInner(inner, p, addr));
}

}  // namespace tarsel::transport::tuic
