#include "adapter/provider/parse.h"

#include <map>
#include <optional>
#include <vector>

#include "adapter/loose_decoder.h"
#include "adapter/provider/health_check.h"
#include "adapter/provider/proxies_parser.h"
#include "adapter/provider/proxy_set_provider.h"
#include "common/structure/decoder.h"
#include "component/resource/provider_vehicle.h"

namespace tarsel::adapter::provider {

namespace {

using common::structure::Field;
using common::structure::FieldTable;
using common::structure::Value;

struct HealthCheckSchema {
  bool Enable = false;
  std::string Url;
  int Interval = 0;
  int Timeout = 0;
  bool Lazy = true;
  std::string ExpectedStatus;

  static const FieldTable& StructureFields() {
    using R = HealthCheckSchema;
    static const FieldTable t = {
        Field("Enable", &R::Enable, R"(provider:"enable")"),
        Field("Url", &R::Url, R"(provider:"url,omitempty")"),
        Field("Interval", &R::Interval, R"(provider:"interval,omitempty")"),
        Field("Timeout", &R::Timeout, R"(provider:"timeout,omitempty")"),
        Field("Lazy", &R::Lazy, R"(provider:"lazy,omitempty")"),
        Field("ExpectedStatus", &R::ExpectedStatus, R"(provider:"expected-status,omitempty")"),
    };
    return t;
  }
};

struct ProxyProviderSchema {
  std::string Type;
  std::string Path;
  std::string URL;
  std::string Proxy;
  int Interval = 0;
  std::string Filter;
  std::string ExcludeFilter;
  std::string ExcludeType;
  std::string DialerProxy;
  int64_t SizeLimit = 0;
  std::vector<Value> Payload;
  std::string AgeSecretKey;
  HealthCheckSchema HealthCheck;
  std::optional<override::OverrideSchema> Override;
  std::map<std::string, std::vector<std::string>> Header;

  static const FieldTable& StructureFields() {
    using R = ProxyProviderSchema;
    static const FieldTable t = {
        Field("Type", &R::Type, R"(provider:"type")"),
        Field("Path", &R::Path, R"(provider:"path,omitempty")"),
        Field("URL", &R::URL, R"(provider:"url,omitempty")"),
        Field("Proxy", &R::Proxy, R"(provider:"proxy,omitempty")"),
        Field("Interval", &R::Interval, R"(provider:"interval,omitempty")"),
        Field("Filter", &R::Filter, R"(provider:"filter,omitempty")"),
        Field("ExcludeFilter", &R::ExcludeFilter, R"(provider:"exclude-filter,omitempty")"),
        Field("ExcludeType", &R::ExcludeType, R"(provider:"exclude-type,omitempty")"),
        Field("DialerProxy", &R::DialerProxy, R"(provider:"dialer-proxy,omitempty")"),
        Field("SizeLimit", &R::SizeLimit, R"(provider:"size-limit,omitempty")"),
        Field("Payload", &R::Payload, R"(provider:"payload,omitempty")"),
        Field("AgeSecretKey", &R::AgeSecretKey, R"(provider:"age-secret-key,omitempty")"),
        Field("HealthCheck", &R::HealthCheck, R"(provider:"health-check,omitempty")"),
        Field("Override", &R::Override, R"(provider:"override,omitempty")"),
        Field("Header", &R::Header, R"(provider:"header,omitempty")"),
    };
    return t;
  }
};

const common::structure::Decoder& ProviderDecoder() {
  static const common::structure::Decoder decoder(LooseDecoderOptions("provider"));
  return decoder;
}

}  // namespace

Result<std::shared_ptr<constant::provider::ProxyProvider>> ParseProxyProvider(
    const std::string& name, const Value& entry,
    std::shared_ptr<constant::provider::Tunnel> tunnel) {
  ProxyProviderSchema schema;
  if (Error err = ProviderDecoder().Decode(entry, &schema)) return err;

  auto expected = common::utils::NewUnsignedRanges<uint16_t>(schema.HealthCheck.ExpectedStatus);
  if (!expected.ok()) return expected.error();
  const HealthCheckSchema& hc_schema = schema.HealthCheck;
  unsigned interval = 0;
  if (hc_schema.Enable) interval = hc_schema.Interval == 0 ? 300 : hc_schema.Interval;
  auto hc = std::make_shared<HealthCheck>(ProxyList{}, hc_schema.Url,
                                          static_cast<unsigned>(std::max(0, hc_schema.Timeout)),
                                          interval, hc_schema.Lazy, std::move(*expected));

  ProxiesParserOptions parser_options;
  parser_options.Name = name;
  parser_options.Tunnel = std::move(tunnel);
  parser_options.Filter = schema.Filter;
  parser_options.ExcludeFilter = schema.ExcludeFilter;
  parser_options.ExcludeType = schema.ExcludeType;
  parser_options.DialerProxy = schema.DialerProxy;
  if (schema.Override) {
    parser_options.Override =
        std::make_shared<const override::OverrideSchema>(std::move(*schema.Override));
  }
  parser_options.AgeSecretKey = schema.AgeSecretKey;
  Result<ProxiesParser> parser = NewProxiesParser(std::move(parser_options));
  if (!parser.ok()) return parser.error();

  Result<std::shared_ptr<constant::provider::Vehicle>> vehicle =
      component::resource::NewProviderVehicle(schema, "proxies");
  if (!vehicle.ok()) return vehicle.error();
  if (!*vehicle && schema.Type == "inline") {
    auto provider = NewInlineProvider(name, schema.Payload, *parser, hc);
    if (!provider.ok()) return provider.error();
    return std::shared_ptr<constant::provider::ProxyProvider>(std::move(*provider));
  }
  if (!*vehicle) return Error::New("unsupport vehicle type: " + schema.Type);

  ProxySetOptions options;
  options.Name = name;
  options.Interval = std::chrono::seconds(std::max(0, schema.Interval));
  options.Payload = std::move(schema.Payload);
  options.Parser = std::move(*parser);
  options.Vehicle = std::move(*vehicle);
  options.Check = std::move(hc);
  auto provider = NewProxySetProvider(std::move(options));
  if (!provider.ok()) return provider.error();
  return std::shared_ptr<constant::provider::ProxyProvider>(std::move(*provider));
}

}  // namespace tarsel::adapter::provider
