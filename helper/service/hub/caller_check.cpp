#include "helper/service/hub/caller_check.h"

namespace helper::service::hub {

CallerCheck::CallerCheck(std::filesystem::path allowed_program,
                         std::unique_ptr<platform::tcpowner::TcpOwnerLookup> lookup)
    : allowed_program_(std::move(allowed_program)), lookup_(std::move(lookup)) {}

bool CallerCheck::Allowed(platform::tcpowner::Ipv4Endpoint client,
                          platform::tcpowner::Ipv4Endpoint server) {
  auto owners = lookup_->ClientExecutables(client, server);
  if (owners.empty()) return false;
  for (const auto& owner : owners) {
    std::error_code ec;
    if (!std::filesystem::equivalent(owner, allowed_program_, ec) || ec) return false;
  }
  return true;
}

}  // namespace helper::service::hub
