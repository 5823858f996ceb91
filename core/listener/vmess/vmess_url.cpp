#include "listener/vmess/vmess_url.h"

#include "listener/shadowsocks/ss_url.h"

namespace tarsel::listener::vmess {

VmessServer SettingsFromVmessConfig(std::string_view text) {
  VmessServer settings;
  // The same split as the Shadowsocks setting: address, user name, password.
  auto url = shadowsocks::ParseSSURL(text);
  if (!url) return settings;
  settings.Enable = !text.empty();
  settings.Listen = url->address;
  settings.Users = {{url->cipher, url->password, 1}};
  return settings;
}

}  // namespace tarsel::listener::vmess
