// Usage: subscription_parse links|provider|config FILE
// links: converts the file's share links (the parser's own work: every entry is dropped once
// made); provider: runs a proxy provider's list parser (no filter) over the file, as a
// downloaded subscription is parsed, and keeps the proxies; config: reads the file as a whole
// configuration, as "validateConfig" does. Prints one line:
//   <entries or proxies> <peak KiB before> <peak KiB after> <heap KiB in use after>
// the peaks being the process's high-water mark of resident memory before the file is read and
// after the parse, the heap in use what the result (and the file's text) still hold.
#include <malloc.h>

#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "adapter/convert/converter.h"
#include "adapter/outbound/register.h"
#include "adapter/provider/proxies_parser.h"
#include "config/raw_config.h"
#include "log/log.h"

namespace {

// VmHWM of /proc/self/status, in KiB.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "links" && mode != "provider" && mode != "config") {
    std::cerr << "usage: subscription_parse links|provider|config FILE\n";
    return 2;
  }
  tarsel::log::SetLevel(tarsel::log::SILENT);
  tarsel::adapter::outbound::RegisterProxyTypes();
  auto parser = tarsel::adapter::provider::NewProxiesParser({.Name = "bench"});
  if (!parser) {
    std::cerr << parser.error().text() << "\n";
    return 1;
  }
  const long before = PeakKiB();
  // Read in one piece of the file's size, as the provider's file read does.
  std::ifstream file(argv[2], std::ios::binary | std::ios::ate);
  std::string content(file ? static_cast<size_t>(file.tellg()) : 0, '\0');
  file.seekg(0);
  if (!file || !file.read(content.data(), static_cast<std::streamsize>(content.size()))) {
    std::cerr << "cannot read " << argv[2] << "\n";
    return 2;
  }
  size_t proxies = 0;
  std::optional<tarsel::adapter::provider::ProxyList> list;
  std::optional<tarsel::config::RawConfig> config;
  if (mode == "links") {
    tarsel::Error err = tarsel::adapter::convert::ConvertsV2RayEach(
        content, [&](tarsel::common::structure::Value&) {
          ++proxies;
          return tarsel::Error{};
        });
    if (err) {
      std::cerr << err.text() << "\n";
      return 1;
    }
  } else if (mode == "provider") {
    auto parsed = (*parser)(content);
    if (!parsed) {
      std::cerr << parsed.error().text() << "\n";
      return 1;
    }
    list = std::move(*parsed);
    proxies = list->size();
  } else {
    auto raw = tarsel::config::UnmarshalRawConfig(content);
    if (!raw) {
      std::cerr << raw.error().text() << "\n";
      return 1;
    }
    config = std::move(*raw);
    proxies = config->Proxy.size();
  }
  const struct mallinfo2 heap = mallinfo2();
  std::cout << proxies << " " << before << " " << PeakKiB() << " "
            << (heap.uordblks + heap.hblkhd) / 1024 << std::endl;
  return 0;
}
