/*
 * Turns one configuration entry into a rule provider. The entry is decoded into a local schema,
 * the behaviour and format names are parsed, and the vehicle then decides the kind: without one,
 * an inline entry becomes an InlineProvider over its payload; with one, the result is a
 * RuleSetProvider that fetches through it. Each failing step returns its error before any provider
 * is built.
 */
#include "rules/provider/parse.h"

#include <map>
#include <vector>

#include "common/structure/decoder.h"
#include "component/resource/provider_vehicle.h"
#include "rules/provider/rule_set_provider.h"

namespace tarsel::rules::provider {

namespace {

using tarsel::common::structure::Field;
using tarsel::common::structure::FieldTable;

struct RuleProviderSchema {
  std::string Type;
  std::string Behavior;
  std::string Path;
  std::string URL;
  std::string Proxy;
  std::string Format;
  int Interval = 0;
  int64_t SizeLimit = 0;
  std::vector<std::string> Payload;
  std::map<std::string, std::vector<std::string>> Header;
  std::string PathInBundle;

  // Pairs every member with its configuration key, so a new option needs both a member above and a
  // row here. The table is built on the first call and shared afterwards.
  static const FieldTable& StructureFields() {
    using R = RuleProviderSchema;
    static const FieldTable t = {
        Field("Type", &R::Type, R"(provider:"type")"),
        Field("Behavior", &R::Behavior, R"(provider:"behavior")"),
        Field("Path", &R::Path, R"(provider:"path,omitempty")"),
        Field("URL", &R::URL, R"(provider:"url,omitempty")"),
        Field("Proxy", &R::Proxy, R"(provider:"proxy,omitempty")"),
        Field("Format", &R::Format, R"(provider:"format,omitempty")"),
        Field("Interval", &R::Interval, R"(provider:"interval,omitempty")"),
        Field("SizeLimit", &R::SizeLimit, R"(provider:"size-limit,omitempty")"),
        Field("Payload", &R::Payload, R"(provider:"payload,omitempty")"),
        Field("Header", &R::Header, R"(provider:"header,omitempty")"),
        Field("PathInBundle", &R::PathInBundle, R"(provider:"path-in-bundle,omitempty")"),
    };
    return t;
  }
};

const tarsel::common::structure::Decoder& RuleProviderDecoder() {
  static const tarsel::common::structure::Decoder decoder = [] {
    tarsel::common::structure::DecoderOptions options;
    // Has to equal the prefix inside the tags of StructureFields.
    options.TagKey = "provider";
    options.LooseTypes = true;
    return tarsel::common::structure::Decoder(std::move(options));
  }();
  return decoder;
}

}  // namespace

Result<std::shared_ptr<constant::provider::RuleProvider>> ParseRuleProvider(
    const std::string& name, const tarsel::common::structure::Value& entry,
    const common::ParseRuleFunc& parser, std::shared_ptr<constant::provider::Tunnel> tunnel,
    const BundleOpenerMaker& make_bundle) {
  RuleProviderSchema schema;
  if (Error err = RuleProviderDecoder().Decode(entry, &schema)) return err;
  auto behavior = constant::provider::ParseBehavior(schema.Behavior);
  if (!behavior) return behavior.error();
  auto format = constant::provider::ParseRuleFormat(schema.Format);
  if (!format) return format.error();

  Result<std::shared_ptr<constant::provider::Vehicle>> vehicle =
      component::resource::NewProviderVehicle(schema, "rules");
  if (!vehicle) return vehicle.error();
  // A null vehicle is no error by itself: it is accepted for inline and refused below for other
  // types. The format was checked earlier, so a bad format name fails an inline entry too.
  if (!*vehicle && schema.Type == "inline") {
    return std::shared_ptr<constant::provider::RuleProvider>(
        std::make_shared<InlineProvider>(name, *behavior, schema.Payload, parser));
  }
  if (!*vehicle) return Errorf("unsupported vehicle type: %s", schema.Type);
  component::resource::BundleOpener bundle;
  // Stays empty without a maker or a path-in-bundle, and the provider is then given no bundle.
  if (make_bundle && !schema.PathInBundle.empty()) bundle = make_bundle(schema.PathInBundle);
  // A negative interval is clamped: -5 becomes 0 seconds, while 300 stays 300.
  return std::shared_ptr<constant::provider::RuleProvider>(NewRuleSetProvider(
      name, *behavior, *format, std::chrono::seconds(std::max(0, schema.Interval)),
      std::move(*vehicle), parser, schema.Payload, std::move(tunnel), std::move(bundle)));
}

}  // namespace tarsel::rules::provider
