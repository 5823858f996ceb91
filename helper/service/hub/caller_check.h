#pragma once
// Who may call the helper: only the Nerovik program installed beside it, run by the user the
// service serves.

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/tcpowner/tcpowner.h"

namespace helper::service::hub {

class CallerCheck {
 public:
  // `allowed_user` answers the user the service serves now, in the lookup's notation (Linux: the
  // uid recorded at installation; Windows: the console session's user); empty serves nobody.
  CallerCheck(std::filesystem::path allowed_program, std::function<std::string()> allowed_user,
              std::unique_ptr<platform::tcpowner::TcpOwnerLookup> lookup);

  // For each connection, in order: true when its client end is held only by processes that run
  // `allowed_program` (the same file, however it is named) as the allowed user. The whole batch
  // costs one lookup.
  std::vector<bool> Allowed(std::span<const platform::tcpowner::Ipv4Connection> connections);

 private:
  std::filesystem::path allowed_program_;
  std::function<std::string()> allowed_user_;
  std::unique_ptr<platform::tcpowner::TcpOwnerLookup> lookup_;
};

}  // namespace helper::service::hub
