// Feeds arbitrary requests to the XHTTP server handler: the input holds up to four requests
// separated by "\n--\n", each a method line, a target line, "name: value" header lines, an
// empty line and the body. The first byte picks where session ids, sequence numbers and packet
// data travel; when its bit 0x40 asks for obfuscated padding, a second byte picks the padding's
// placement and method. So every decoding path is reached. Sessions expire at once.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/net/conn/errors.h"
#include "component/http2/exchange_for_test.h"
#include "transport/xhttp/server.h"

namespace conn = tarsel::common::net::conn;
namespace http2 = tarsel::component::http2;
namespace xhttp = tarsel::transport::xhttp;

namespace {

std::string Line(std::string& rest) {
  size_t nl = rest.find('\n');
  std::string line = rest.substr(0, nl);
  rest = nl == std::string::npos ? std::string() : rest.substr(nl + 1);
  return line;
}

struct Exchange {
  http2::ServerRequest request;
  http2::DiscardingWriter writer;
};

// A tunnel read once (waiting at most a moment for upload data) and closed.
conn::Task<void> Tunnel(conn::ConnPtr c) {
  c->SetReadDeadline(conn::Clock::now() + std::chrono::milliseconds(1));
  uint8_t b[64];
  co_await c->Read(b);
  c->Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* kPlaces[] = {"path", "query", "cookie", "header"};
  static const char* kData[] = {"body", "header", "cookie", "auto"};
  static const char* kPadding[] = {"header", "queryInHeader", "query", "cookie"};
  xhttp::Config cfg;
  cfg.Path = "/x";
  cfg.SessionPlacement = kPlaces[data[0] & 3];
  cfg.SeqPlacement = kPlaces[(data[0] >> 2) & 3];
  cfg.UplinkDataPlacement = kData[(data[0] >> 4) & 3];
  cfg.UplinkDataKey = "d";
  cfg.XPaddingBytes = "1-100";
  cfg.ScMaxEachPostBytes = "1000";
  cfg.ScMaxBufferedPosts = "3";
  cfg.ScStreamUpServerSecs = "0";
  size_t at = 1;
  if (data[0] & 0x40) {
    if (size < 2) return 0;
    cfg.XPaddingObfsMode = true;
    cfg.XPaddingPlacement = kPadding[data[1] & 3];
    cfg.XPaddingKey = "p";
    cfg.XPaddingHeader = "X-P";
    cfg.XPaddingMethod = (data[1] & 4) ? "tokenish" : "repeat-x";
    at = 2;
  }
  xhttp::ServerLimits limits;
  limits.session_wait = std::chrono::milliseconds(1);
  limits.max_buffered_bytes = 2000;
  auto handler = xhttp::NewServerHandler(cfg, Tunnel, {}, limits);
  if (!handler) __builtin_trap();

  std::string input(reinterpret_cast<const char*>(data + at), size - at);
  std::vector<std::unique_ptr<Exchange>> exchanges;
  while (!input.empty() && exchanges.size() < 4) {
    size_t sep = input.find("\n--\n");
    std::string text = input.substr(0, sep);
    input = sep == std::string::npos ? std::string() : input.substr(sep + 4);
    auto e = std::make_unique<Exchange>();
    e->request.method = Line(text);
    e->request.path = Line(text);
    for (std::string line = Line(text); !line.empty(); line = Line(text)) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      e->request.fields.emplace_back(line.substr(0, colon), value);
    }
    e->request.body = std::make_shared<http2::StringBody>(text);
    exchanges.push_back(std::move(e));
  }
  boost::asio::io_context ioc;
  for (auto& e : exchanges) {
    boost::asio::co_spawn(ioc, (*handler)(e->request, e->writer), boost::asio::detached);
  }
  ioc.run();
  return 0;
}
