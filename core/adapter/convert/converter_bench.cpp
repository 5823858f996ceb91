// Converting a subscription of 5,000 share links of mixed schemes, Base64 as a whole as the
// services send it (goal: under 100 ms per conversion).
#include <benchmark/benchmark.h>

#include <string>

#include "adapter/convert/converter.h"
#include "common/convert/base64.h"

namespace {

namespace common = tarsel::common;

std::string Subscription(int links) {
  const std::string vmess_json = common::convert::EncodeBase64(
      common::convert::kStdEncoding,
      R"({"v":"2","ps":"VM","add":"v.example.com","port":"443","id":"b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0","net":"ws","path":"/ws?ed=2048","host":"v.example.com","tls":"tls"})");
  const std::string ss_user = common::convert::EncodeBase64(common::convert::kRawURLEncoding,
                                                            "chacha20-ietf-poly1305:password");
  std::string text;
  for (int i = 0; i < links; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 6) {
      case 0:
        text += "ss://" + ss_user + "@ss" + n + ".example.com:8388#HK%20" + n + "\n";
        break;
      case 1:
        text += "vmess://" + vmess_json + "\n";
        break;
      case 2:
        text +=
            "vless://b831381d-6324-4d53-ad4f-8cda48b30811@vl" + n +
            ".example.com:443?security=reality&pbk=pk&sid=ab&type=grpc&serviceName=g&fp=chrome#JP" +
            n + "\n";
        break;
      case 3:
        text += "trojan://password@tr" + n +
                ".example.com:443?sni=a.example.com&type=ws&path=%2Fws#US" + n + "\n";
        break;
      case 4:
        text += "hysteria2://auth@hy" + n + ".example.com:443,1000-2000/?sni=h&obfs=salamander#SG" +
                n + "\n";
        break;
      default:
        text += "socks5://user:pass@so" + n + ".example.com:1080#DE" + n + "\n";
        break;
    }
  }
  return common::convert::EncodeBase64(common::convert::kStdEncoding, text);
}

void BM_Convert5000Links(benchmark::State& state) {
  const std::string content = Subscription(5000);
  for (auto _ : state) {
    auto entries = tarsel::adapter::convert::ConvertsV2Ray(content);
    if (!entries.ok() || entries->size() != 5000) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_Convert5000Links)->Unit(benchmark::kMillisecond);

}  // namespace
