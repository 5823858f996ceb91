#include "common/convert/rand_host.h"

#include <algorithm>
#include <cctype>

#include "common/convert/base64.h"
#include "common/convert/random_pick.h"
#include "common/utils/uuid.h"

namespace tarsel::common::convert {
namespace {

constexpr std::string_view kHostSuffixes[] = {
    ".cloudfront.net",
    ".akamaized.net",
    ".akamaihd.net",
    ".edgekey.net",
    ".edgesuite.net",
    ".global.ssl.fastly.net",
    ".azureedge.net",
    ".azurefd.net",
    ".cdn.cloudflare.net",
    ".b-cdn.net",
    ".cdn77.org",
    ".kxcdn.com",
    ".llnwd.net",
    ".stackpathcdn.com",
    ".hwcdn.net",
    ".cdn.ampproject.org",
    ".gcdn.co",
    ".alikunlun.com",
    "-a.akamaihd.net",
    "-cdn.edgecastcdn.net",
};

}  // namespace

std::span<const std::string_view> HostSuffixes() {
  return kHostSuffixes;
}

std::string RandHost() {
  std::string base;
  // Removing "-" and "_" can leave fewer than the 16 characters the name takes; draw again.
  while (base.size() < 16) {
    const utils::UUID id = utils::NewUUIDV4();
    base = EncodeBase64(kRawURLEncoding,
                        std::string_view(reinterpret_cast<const char*>(id.data), id.size()));
    std::transform(base.begin(), base.end(), base.begin(), [](char c) {
      return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    std::erase_if(base, [](char c) { return c == '-' || c == '_'; });
  }
  return base.substr(0, 3) + "---" + base.substr(7, 2) + "-" + base.substr(base.size() - 8) +
         std::string(RandomPick(HostSuffixes()));
}

}  // namespace tarsel::common::convert
