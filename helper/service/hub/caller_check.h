#pragma once
// Which local programs may call the helper: only the Nerovik program installed beside it.

#include <filesystem>
#include <memory>

#include "platform/tcpowner/tcpowner.h"

namespace helper::service::hub {

class CallerCheck {
 public:
  CallerCheck(std::filesystem::path allowed_program,
              std::unique_ptr<platform::tcpowner::TcpOwnerLookup> lookup);

  // True when the client end of the connection client -> server is held only by processes
  // running `allowed_program` (the same file, however it is named).
  bool Allowed(platform::tcpowner::Ipv4Endpoint client, platform::tcpowner::Ipv4Endpoint server);

 private:
  std::filesystem::path allowed_program_;
  std::unique_ptr<platform::tcpowner::TcpOwnerLookup> lookup_;
};

}  // namespace helper::service::hub
