#include "adapter/outbound/snell.h"

#include <gtest/gtest.h>

#include "adapter/outbound/auto_close.h"
#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/structure/value.h"

namespace tarsel::adapter::outbound {
namespace {

Result<std::shared_ptr<Proxy>> ParseSnellEntry(const std::string& fields) {
  RegisterProxyTypes();
  auto entry = common::structure::FromJSON(
      R"({"name":"s","type":"snell","server":"10.0.0.1","port":443,"psk":"k")" + fields + "}");
  EXPECT_TRUE(entry.ok()) << fields;
  return ParseProxy(*entry);
}

TEST(SnellOption, Construction) {
  struct Case {
    std::string fields;
    std::string want;  // error text, or "version N reuse R"
  };
  const Case cases[] = {
      {"", "version 1 reuse 0"},
      {R"(,"version":0)", "version 1 reuse 0"},
      {R"(,"version":2)", "version 2 reuse 1"},
      {R"(,"version":3,"reuse":true,"udp":true)", "version 3 reuse 0"},
      {R"(,"version":4)", "version 4 reuse 0"},
      {R"(,"version":4,"reuse":true)", "version 4 reuse 1"},
      {R"(,"version":5,"reuse":true)", "version 4 reuse 1"},
      {R"(,"version":6)", "snell version error: 6"},
      {R"(,"version":-1)", "snell version error: -1"},
      {R"(,"version":1,"udp":true)", "snell version 1 not support UDP"},
      {R"(,"version":2,"udp":true)", "snell version 2 not support UDP"},
      {R"(,"obfs-opts":{"mode":"http","host":"example.com"})", "version 1 reuse 0"},
      {R"(,"obfs-opts":{"mode":"tls"})", "version 1 reuse 0"},
      {R"(,"obfs-opts":{"mode":""})", "version 1 reuse 0"},
      {R"(,"obfs-opts":{"mode":"websocket"})", "snell 10.0.0.1:443 obfs mode error: websocket"},
      {R"(,"obfs-opts":{"mode":"tls","host":")" + std::string(256, 'h') + R"("})",
       "snell 10.0.0.1:443 initialize obfs error: simple-obfs: host name too long"},
      {R"(,"obfs-opts":{"mode":"shadow-tls","host":"a.example","password":"p"})",
       "snell 10.0.0.1:443 initialize shadow-tls-plugin error: plugin not supported by this "
       "build"},
      {R"(,"obfs-opts":{"mode":"restls"})",
       "snell 10.0.0.1:443 initialize restls-plugin error: plugin not supported by this build"},
      {R"(,"obfs-opts":{"mode":"jls"})",
       "snell 10.0.0.1:443 initialize jls-plugin error: plugin not supported by this build"},
      {R"(,"obfs-opts":{"mode":["x"]})", "initialize obfs error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields.substr(0, 80));
    auto p = ParseSnellEntry(c.fields);
    if (!p) {
      EXPECT_NE(p.error().text().find(c.want), std::string::npos) << p.error().text();
      continue;
    }
    EXPECT_EQ((*p)->Type(), constant::AdapterType::Snell);
    auto adapter = (*p)->Adapter();
    if (auto* closing = dynamic_cast<autoCloseProxyAdapter*>(adapter.get()))
      adapter = closing->Adapter();
    auto* snell = dynamic_cast<Snell*>(adapter.get());
    ASSERT_NE(snell, nullptr);
    EXPECT_EQ(
        "version " + std::to_string(snell->Version()) + " reuse " + std::to_string(snell->Reuse()),
        c.want);
  }
}

}  // namespace
}  // namespace tarsel::adapter::outbound
