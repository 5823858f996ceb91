// The list parser reads whatever a subscription server sends: any bytes must give proxies or an
// error, without crashing, hanging or exhausting memory. Filters, an exclude type and a
// provider dialer proxy are on so that every step of the selection runs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "adapter/outbound/register.h"
#include "adapter/provider/proxies_parser.h"

namespace {

const tarsel::adapter::provider::ProxiesParser& Parser() {
  static const tarsel::adapter::provider::ProxiesParser parser = [] {
    tarsel::adapter::outbound::RegisterProxyTypes();
    tarsel::adapter::provider::ProxiesParserOptions options;
    options.Name = "fuzz";
    options.Filter = "^HK`1";
    options.ExcludeFilter = "expired";
    options.ExcludeType = "vmess|Trojan";
    options.DialerProxy = "relay";
    return tarsel::adapter::provider::NewProxiesParser(std::move(options)).value();
  }();
  return parser;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  auto proxies = Parser()(content);
  (void)proxies;
  return 0;
}
