#pragma once
// The routes of the helper's loopback HTTP interface: `ping`, `start`, `stop` and `logs`.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "helper/service/core_log_buffer.h"
#include "helper/service/core_process_slot.h"
#include "platform/process/process.h"

namespace helper::service::hub {

// The environment variable that carries the one-time bridge token to the core.
inline constexpr const char* kBridgeTokenVariable = "NEROVIK_CORE_TOKEN";
// Tells the core that the helper started it: the helper runs only a core whose digest it knows,
// so such a core refuses to replace its own executable.
inline constexpr const char* kUnderHelperVariable = "NEROVIK_CORE_UNDER_HELPER";

// What the HTTP layer passes in: the request target as sent, the Content-Type if present, the
// whole body, and whether the request carries an Origin header (it comes from a web page).
struct HelperRequest {
  std::string target;
  std::optional<std::string> content_type;
  std::string body;
  bool has_origin = false;
};

struct HelperAnswer {
  unsigned status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::string body;
};

inline constexpr const char* kPlainUtf8 = "text/plain; charset=utf-8";

class HelperRoutes {
 public:
  HelperRoutes(std::string expected_core_digest, platform::process::Launcher& launcher,
               CoreProcessSlot& slot, std::shared_ptr<CoreLogBuffer> logs);

  HelperAnswer Handle(const HelperRequest& request);

 private:
  HelperAnswer Start(const HelperRequest& request);

  const std::string expected_core_digest_;
  platform::process::Launcher& launcher_;
  CoreProcessSlot& slot_;
  std::shared_ptr<CoreLogBuffer> logs_;
  // Starts run one at a time, in arrival order, from the file check to the process creation.
  std::mutex start_mutex_;
};

}  // namespace helper::service::hub
