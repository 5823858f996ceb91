#pragma once
// The configuration package installs the real name-server parser; tests of a tunnel's own
// resolver make do with plain UDP servers on port 53 of each address given. The parser is
// installed while this object lives.
#include <string>
#include <vector>

#include "dns/config/nameserver.h"

namespace tarsel::adapter::outbound {

struct PlainNameServersForTest {
  PlainNameServersForTest() {
    dns::ParseNameServer = [](const std::vector<std::string>& servers) {
      std::vector<dns::NameServer> out;
      for (const auto& s : servers) {
        dns::NameServer server;
        server.Addr = s + ":53";
        out.push_back(server);
      }
      return Result<std::vector<dns::NameServer>>(out);
    };
  }
  ~PlainNameServersForTest() { dns::ParseNameServer = nullptr; }
  PlainNameServersForTest(const PlainNameServersForTest&) = delete;
  PlainNameServersForTest& operator=(const PlainNameServersForTest&) = delete;
};

}  // namespace tarsel::adapter::outbound
