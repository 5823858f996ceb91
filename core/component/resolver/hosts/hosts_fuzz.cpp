// The system hosts file is outside input: any content is read without failing, and a name it
// gives answers only address texts that parse again.
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "component/resolver/hosts/hosts.h"

using namespace tarsel::component::resolver::hosts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/nerovik_hosts_fuzz_" + std::to_string(::getpid());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  auto now = std::chrono::steady_clock::now();
  HostsFile file([] { return path; }, [&now] { return now; });
  // Look up the second field of the first line, if any.
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = text.find_first_of(" \t");
  std::string name;
  if (start != std::string::npos) {
    size_t begin = text.find_first_not_of(" \t", start);
    if (begin != std::string::npos) {
      name = text.substr(begin, text.find_first_of(" \t\r\n#", begin) - begin);
    }
  }
  for (const auto& address : file.Lookup(name)) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(address, ec);
    if (ec) std::abort();
  }
  return 0;
}
