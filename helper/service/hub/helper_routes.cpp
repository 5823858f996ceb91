/*
 * Maps the first path segment of a request to an action: report the expected digest, start a core,
 * stop it or return its log. A start passes through checks of content type, body, port argument
 * and digest, in that order, before CoreProcessSlot launches anything. A refused argument or
 * digest and a failed launch are answered with status 200 and a text; an empty body means the core
 * was started.
 */
#include "helper/service/hub/helper_routes.h"

#include <variant>

#include "helper/service/hub/content_type.h"
#include "helper/service/hub/core_digest.h"
#include "helper/service/hub/port_rule.h"
#include "helper/service/hub/start_params.h"

namespace helper::service::hub {
namespace {

// The first path segment, byte for byte: "/ping/x?y" -> "ping".
std::string_view FirstSegment(std::string_view target) {
  // The query goes first, so that a slash inside it plays no part: "/stop?x=/a" gives "stop".
  target = target.substr(0, target.find('?'));
  if (target.empty() || target.front() != '/') return {};
  target.remove_prefix(1);
  return target.substr(0, target.find('/'));
}

HelperAnswer Text(std::string body) {
  return {200, kPlainUtf8, std::move(body)};
}

}  // namespace

HelperRoutes::HelperRoutes(std::string expected_core_digest, platform::process::Launcher& launcher,
                           CoreProcessSlot& slot, std::shared_ptr<CoreLogBuffer> logs)
    : expected_core_digest_(std::move(expected_core_digest)),
      launcher_(launcher),
      slot_(slot),
      logs_(std::move(logs)) {}

HelperAnswer HelperRoutes::Handle(const HelperRequest& request) {
  // A browser page can reach loopback ports too; its requests carry an Origin.
  if (request.has_origin) return {403, "", ""};
  std::string_view route = FirstSegment(request.target);
  if (route == "ping") return Text(expected_core_digest_);
  if (route == "start") return Start(request);
  if (route == "stop") return Text(slot_.StopCore());
  if (route == "logs") return {200, "text/plain", logs_->Joined()};
  return {404, "", ""};
}

HelperAnswer HelperRoutes::Start(const HelperRequest& request) {
  if (!IsJsonContentType(request.content_type)) {
    return {415, kPlainUtf8, "The request's content-type is not supported"};
  }
  auto read = ReadStartParams(request.body);
  if (auto* fault = std::get_if<std::string>(&read)) {
    return {400, kPlainUtf8, "Request body deserialize error: " + *fault};
  }
  StartParams& params = std::get<StartParams>(read);
  if (!IsLoopbackPortArgument(params.arg)) {
    return Text("The helper only accepts a loopback port number as argument.");
  }

  // Held while the program is opened, hashed and started, so start requests do this one at a time;
  // the other routes do not take this lock.
  std::lock_guard lock(start_mutex_);
  std::unique_ptr<platform::process::PinnedExecutable> program = launcher_.Open(params.path);
  std::string digest = Sha256OfProgram(program.get());
  // The empty digest is tested on its own because it stands for a program that could not be opened
  // or read. It would equal an expected digest that is empty too, and the null pointer would then
  // be dereferenced below.
  if (digest.empty() || digest != expected_core_digest_) {
    return Text("The SHA256 hash of the program requesting execution is: " + digest +
                ". The helper program only allows execution of applications with the SHA256 "
                "hash: " +
                expected_core_digest_ + ".");
  }
  // The token replaces any value the service itself may have, and is never written anywhere.
  platform::process::EnvironmentChanges env{{kBridgeTokenVariable, params.token},
                                            {kUnderHelperVariable, "1"}};
  // Starts the same opened program that was hashed, without going back to the path.
  return Text(slot_.StartCore(*program, params.arg, env));
}

}  // namespace helper::service::hub
