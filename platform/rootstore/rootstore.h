#pragma once
// The operating system's trusted root certificates.
#include <string>
#include <vector>

namespace platform::rootstore {

struct Roots {
  // Linux: the TLS library's default certificate file and directory hold the system roots.
  bool use_openssl_default_paths = false;
  // Certificates in DER form (the Windows "ROOT" store).
  std::vector<std::string> der;
};

Roots SystemRoots();

}  // namespace platform::rootstore
