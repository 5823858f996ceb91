/*
 * Answers for a batch of connections whether their client processes match one program file and one
 * user, refusing whatever it cannot establish.
 */
#include "helper/service/hub/caller_check.h"

namespace helper::service::hub {

CallerCheck::CallerCheck(std::filesystem::path allowed_program,
                         std::function<std::string()> allowed_user,
                         std::unique_ptr<platform::tcpowner::TcpOwnerLookup> lookup)
    : allowed_program_(std::move(allowed_program)),
      allowed_user_(std::move(allowed_user)),
      lookup_(std::move(lookup)) {}

std::vector<bool> CallerCheck::Allowed(
    std::span<const platform::tcpowner::Ipv4Connection> connections) {
  std::vector<bool> allowed(connections.size(), false);
  // Asked once per call, so the whole batch is judged against the same user.
  const std::string user = allowed_user_();
  if (user.empty()) return allowed;
  auto owners = lookup_->ClientProcesses(connections);
  for (std::size_t i = 0; i < connections.size() && i < owners.size(); ++i) {
    // Starts false for an empty owner list, which would otherwise pass because no owner fails the
    // test.
    bool all_allowed = !owners[i].empty();
    for (const auto& owner : owners[i]) {
      std::error_code ec;
      // The error code form makes a missing executable a refusal instead of an exception.
      all_allowed = all_allowed && owner.user == user &&
                    std::filesystem::equivalent(owner.executable, allowed_program_, ec) && !ec;
    }
    allowed[i] = all_allowed;
  }
  return allowed;
}

}  // namespace helper::service::hub
