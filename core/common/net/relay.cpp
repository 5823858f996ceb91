#include "common/net/relay.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace tarsel::common::net {
namespace {

conn::Task<void> OneWay(conn::Conn& dst, conn::Conn& src) {
  conn::CopyResult r = co_await conn::Copy(dst, src);
  if (r.err) {
    (void)dst.Close();
  } else {
    (void)dst.CloseWrite();
  }
}

}  // namespace

conn::Task<void> Relay(conn::ConnPtr left, conn::ConnPtr right) {
  using namespace boost::asio::experimental::awaitable_operators;
  co_await (OneWay(*left, *right) && OneWay(*right, *left));
  (void)left->Close();
  (void)right->Close();
}

}  // namespace tarsel::common::net
