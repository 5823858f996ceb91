// Feeds arbitrary bytes to the header readers: the plain request decoder (what follows a
// matched legacy hash or AEAD auth id), the server's whole accept path (auth, legacy search,
// AEAD opening) and the client's response header parsers.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/vmess/protocol/header.h"
#include "transport/vmess/protocol/server.h"

namespace protocol = tarsel::transport::vmess::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> in(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto length = protocol::RequestLength(in);
      auto h = protocol::DecodeRequest(in);
      (void)length;
      (void)h;
      break;
    }
    case 1: {
      // A fixed clock and one user of each header form.
      static const protocol::Server server({{"a", "b831381d-6324-4d53-ad4f-8cda48b30811", 0},
                                            {"b", "27848739-7e62-4138-9fd3-098a63964b6b", 1}},
                                           [] { return int64_t{1'800'000'000}; });
      boost::asio::io_context ioc;
      auto mem = std::make_shared<tarsel::transport::shadowsocks::crypto::MemoryConn>(
          ioc, std::vector<uint8_t>(in.begin(), in.end()), 7);
      auto accepted = tarsel::common::net::conn::RunTask(ioc, server.Accept(mem));
      (void)accepted;
      break;
    }
    case 2: {
      protocol::ResponseKeys keys;
      auto r = protocol::ParseAeadResponse(keys, 0x5a, in);
      (void)r;
      break;
    }
    default: {
      protocol::AesCfb cfb({}, {}, false);
      auto r = protocol::ParseLegacyResponse(cfb, 0x5a, in);
      (void)r;
      break;
    }
  }
  return 0;
}
