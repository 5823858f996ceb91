// Override expressions run inside the core on downloaded proxy entries: any expression text and
// any entry must compile or fail, and apply or fail, without crashing, hanging or exhausting
// memory. The input is an expression, optionally followed by a NUL byte and a YAML entry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adapter/provider/override/lexer.h"
#include "adapter/provider/override/override_expr.h"
#include "common/structure/value.h"

namespace {

using tarsel::common::structure::Value;

Value FixedEntry() {
  Value servers = Value::MakeList();
  for (int port : {443, 80}) {
    Value server = Value::MakeMap();
    server.Set("port", Value::Int(port));
    server.Set("host", Value::String("a.example"));
    servers.AsList().push_back(std::move(server));
  }
  Value entry = Value::MakeMap();
  entry.Set("name", Value::String("HK \xE9\xA6\x99\xE6\xB8\xAF 01"));
  entry.Set("type", Value::String("ss"));
  entry.Set("udp", Value::Bool(true));
  entry.Set("port", Value::Int(8388));
  entry.Set("ratio", Value::Float(1.5));
  entry.Set("big", Value::Uint(18446744073709551615u));
  entry.Set("tags", Value::MakeList({Value::String("a"), Value(), Value::Int(-1)}));
  entry.Set("servers", std::move(servers));
  return entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  const std::string_view text = input.substr(0, cut);

  (void)tarsel::adapter::provider::override::LexOverrideExpr(text);
  auto expr = tarsel::adapter::provider::override::NewOverrideExpr(text);
  if (!expr) return 0;

  Value fixed = FixedEntry();
  (void)expr->Apply(fixed);

  if (cut != std::string_view::npos) {
    auto entry = tarsel::common::structure::FromYAML(input.substr(cut + 1));
    if (entry && entry->kind() == Value::Kind::Map) (void)expr->Apply(*entry);
  }
  return 0;
}
