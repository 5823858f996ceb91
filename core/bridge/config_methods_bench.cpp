// "setupConfig" of a large subscription configuration as the application sends it (about 5 MB
// of JSON: 5,000 Shadowsocks, HTTP and SOCKS5 proxies, 500 select groups of 200 members each
// and 50,000 rules): the whole parse and apply, next to the bare JSON parse of the same payload
// by nlohmann-json in the same run. The counters print both and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bridge/action.h"
#include "bridge/config_methods.h"
#include "log/log.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Proxy(int i) {
  const std::string name = "\"name\":\"node-" + std::to_string(i) + "\"";
  const std::string server = "\"server\":\"server" + std::to_string(i) +
                             ".example.com\",\"port\":" + std::to_string(10000 + i % 50000);
  switch (i % 3) {
    case 0:
      return "{" + name + ",\"type\":\"ss\"," + server +
             ",\"cipher\":\"chacha20-ietf-poly1305\",\"password\":\"secret-" + std::to_string(i) +
             "\",\"udp\":true}";
    case 1:
      return "{" + name + ",\"type\":\"http\"," + server +
             ",\"username\":\"user\",\"password\":\"p" + std::to_string(i) +
             "\",\"skip-cert-verify\":true}";
    default:
      return "{" + name + ",\"type\":\"socks5\"," + server + ",\"udp\":true}";
  }
}

// The configuration object as JSON text.
std::string LargeConfig() {
  const int proxies = 5000, groups = 500, rules = 50000;
  std::string text = R"({"mixed-port":0,"mode":"rule","log-level":"error","proxies":[)";
  for (int i = 0; i < proxies; ++i) {
    if (i > 0) text += ",";
    text += Proxy(i);
  }
  text += R"(],"proxy-groups":[)";
  for (int g = 0; g < groups; ++g) {
    if (g > 0) text += ",";
    text += R"({"name":"group-)" + std::to_string(g) + R"(","type":"select","proxies":[)";
    // Each group lists the next group (a chain of 500) and 200 proxies.
    if (g + 1 < groups) text += "\"group-" + std::to_string(g + 1) + "\",";
    for (int k = 0; k < 200; ++k) {
      if (k > 0) text += ",";
      text += "\"node-" + std::to_string((g * 10 + k) % proxies) + "\"";
    }
    text += "]}";
  }
  text += R"(],"rule":[)";
  for (int r = 0; r < rules; ++r) {
    text += "\"DOMAIN-SUFFIX,site" + std::to_string(r) + ".subscription-example.org,group-" +
            std::to_string(r % groups) + "\",";
  }
  return text + "\"MATCH,DIRECT\"]}";
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_SetupConfigLarge(benchmark::State& state) {
  tarsel::log::SetLevel(tarsel::log::ERROR);
  // The request's "data" is a text holding the JSON object, as the application sends it.
  const tarsel::bridge::Json payload(R"({"config":)" + LargeConfig() + "}");
  const std::string& text = payload.get_ref<const std::string&>();

  double reference_ms = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    auto parsed = tarsel::bridge::Json::parse(text);
    benchmark::DoNotOptimize(parsed);
    reference_ms = std::min(reference_ms, MillisecondsSince(start));
  }

  double total_ms = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    tarsel::bridge::Immediate reply = tarsel::bridge::onSetupConfig(payload);
    total_ms += MillisecondsSince(start);
    if (reply.data != "") state.SkipWithError(reply.data.dump().c_str());
  }
  const double setup_ms = total_ms / static_cast<double>(state.iterations());
  state.counters["payload_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["setupConfig_ms"] = setup_ms;
  state.counters["json_parse_ms"] = reference_ms;
  state.counters["ratio"] = setup_ms / reference_ms;
}
BENCHMARK(BM_SetupConfigLarge)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
