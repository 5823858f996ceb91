/*
 * Turns the "ech-opts" of an entry into a source of ECH configurations, and wraps such a source as
 * a step that QUIC clients await on each dial.
 */
#include "adapter/outbound/ech_option.h"

#include "common/utils/base64.h"

namespace tarsel::adapter::outbound {

using common::structure::Field;
using common::structure::FieldTable;

const FieldTable& ECHOptions::StructureFields() {
  static const FieldTable t = {
      Field("Enable", &ECHOptions::Enable, R"(proxy:"enable,omitempty")"),
      Field("Config", &ECHOptions::Config, R"(proxy:"config,omitempty")"),
      Field("QueryServerName", &ECHOptions::QueryServerName,
            R"(proxy:"query-server-name,omitempty")"),
  };
  return t;
}

Result<component::ech::ConfigPtr> ECHOptions::Parse() const {
  if (!Enable) return component::ech::ConfigPtr{};
  // A fixed list takes precedence, and QueryServerName is then unused. Bad Base64 fails here,
  // while the entry is being built.
  if (!Config.empty()) {
    auto list = common::utils::DecodeStdBase64(Config);
    if (!list) return Errorf("base64 decode ech config string failed: %s", list.error().text());
    return component::ech::NewFixedConfig(std::move(*list));
  }
  return component::ech::NewResolvedConfig(QueryServerName);
}

std::function<
    boost::asio::awaitable<Result<component::ca::TLSConfigPtr>>(component::ca::TLSConfigPtr)>
EchTlsStep(component::ech::ConfigPtr ech) {
  // The coroutine reads ech from this closure, so the returned function must stay alive until the
  // awaitable has finished.
  return [ech = std::move(ech)](component::ca::TLSConfigPtr t)
             -> boost::asio::awaitable<Result<component::ca::TLSConfigPtr>> {
    auto r = co_await component::ech::ClientHandleUTLS(context::cancel::Context::Background(), ech,
                                                       std::move(t));
    co_return r;
  };
}

}  // namespace tarsel::adapter::outbound
