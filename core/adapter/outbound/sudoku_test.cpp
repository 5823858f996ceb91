#include "adapter/outbound/sudoku.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "adapter/outbound/auto_close.h"
#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "context/cancel/context.h"

namespace tarsel::adapter::outbound {
namespace {

// The entry's settings, or its error text.
struct Parsed {
  const transport::sudoku::ProtocolConfig* config = nullptr;
  std::shared_ptr<Proxy> proxy;
  std::string error;
};

Parsed ParseSudokuEntry(const std::string& fields) {
  RegisterProxyTypes();
  auto entry = common::structure::FromJSON(
      R"({"name":"s","type":"sudoku","server":"10.0.0.1","port":8443,"key":"k")" + fields + "}");
  EXPECT_TRUE(entry.ok()) << fields;
  auto p = ParseProxy(*entry);
  if (!p) return {nullptr, nullptr, p.error().text()};
  auto adapter = (*p)->Adapter();
  if (auto* closing = dynamic_cast<autoCloseProxyAdapter*>(adapter.get()))
    adapter = closing->Adapter();
  auto* sudoku = dynamic_cast<Sudoku*>(adapter.get());
  EXPECT_NE(sudoku, nullptr);
  return {sudoku ? &sudoku->BaseConfig() : nullptr, *p, ""};
}

TEST(SudokuOption, Construction) {
  struct Case {
    std::string fields;
    std::string want;  // error text, or "min max mask tls mux"
  } cases[] = {
      {"", "10 30 mask tls=0 mux=off"},
      {R"(,"padding-max":5)", "5 5 mask tls=0 mux=off"},
      {R"(,"padding-min":50)", "50 50 mask tls=0 mux=off"},
      {R"(,"padding-min":50,"padding-max":40)", "padding-max (40) must be >= padding-min (50)"},
      {R"(,"port":0)", "invalid port: 0"},
      {R"(,"server":"")", "server is required"},
      {R"(,"key":"")", "key is required"},
      {R"(,"key":"   ")", "key cannot be empty"},
      {R"(,"http-mask":false)", "10 30 nomask tls=0 mux=off"},
      // A block without "tls" turns the TLS off, whatever the flat key says.
      {R"(,"http-mask-tls":true,"httpmask":{"host":"h"})", "10 30 mask tls=0 mux=off"},
      {R"(,"httpmask":{"disable":true})", "10 30 nomask tls=0 mux=off"},
      {R"(,"http-mask-multiplex":" auto ","multiplex":"off")", "10 30 mask tls=0 mux=auto"},
      {R"(,"http-mask-multiplex":"on")", "10 30 mask tls=0 mux=on"},
      {R"(,"table-type":"rainbow")",
       "table-type must be prefer_ascii, prefer_entropy, up_ascii_down_entropy, or "
       "up_entropy_down_ascii"},
      {R"(,"aead-method":"AES-128-GCM")",
       "invalid aead-method: AES-128-GCM, must be one of: aes-128-gcm, chacha20-poly1305, none"},
      {R"(,"custom-table":"xxxxpvvv")",
       "build table(s) failed: custom table must contain exactly 2 x, 2 p, 4 v"},
      {R"(,"http-mask-mode":"stream","http-mask-tls":true)", "10 30 mask tls=1 mux=off"},
      {R"(,"http-mask-mode":"h3")",
       "invalid http-mask-mode: h3, must be one of: legacy, stream, poll, auto, ws"},
      {R"(,"path-root":"a/b")", "invalid http-mask-path-root: must be a single path segment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    Parsed p = ParseSudokuEntry(c.fields);
    if (!p.config) {
      EXPECT_EQ(
          p.error.substr(p.error.find(c.want) == std::string::npos ? 0 : p.error.find(c.want)),
          c.want);
      continue;
    }
    const auto& cfg = *p.config;
    EXPECT_EQ(std::to_string(cfg.padding_min) + " " + std::to_string(cfg.padding_max) +
                  (cfg.disable_http_mask ? " nomask" : " mask") +
                  " tls=" + std::to_string(cfg.http_mask_tls_enabled) + " mux=" + cfg.multiplex,
              c.want);
    EXPECT_EQ(cfg.server_address, "10.0.0.1:8443");
  }
  Parsed v6 = ParseSudokuEntry(R"(,"server":"2001:db8::1")");
  ASSERT_TRUE(v6.config);
  EXPECT_EQ(v6.config->server_address, "[2001:db8::1]:8443");
  Parsed two = ParseSudokuEntry(R"(,"custom-tables":["xpxvvpvv","vxpvxvvp"])");
  ASSERT_TRUE(two.config);
  EXPECT_EQ(two.config->tables.size(), 2u);
}

TEST(SudokuOption, DialRefusesMetadataWithoutATarget) {
  Parsed p = ParseSudokuEntry("");
  ASSERT_TRUE(p.proxy);
  boost::asio::io_context ioc;
  auto metadata = std::make_shared<constant::Metadata>();
  metadata->Host = "example.com";
  metadata->DstPort = 0;
  auto r = common::net::conn::RunTask(
      ioc, p.proxy->DialContext(context::Context::Background(), metadata));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid metadata for sudoku outbound");
}

}  // namespace
}  // namespace tarsel::adapter::outbound
