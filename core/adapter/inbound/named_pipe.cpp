#include "adapter/inbound/named_pipe.h"

#include <cstdlib>

namespace tarsel::adapter::inbound {

Result<std::shared_ptr<platform::namedpipe::PipeListener>> ListenNamedPipe(
    const std::string& path) {
  platform::namedpipe::ListenOptions options;
  if (const char* sddl = std::getenv("LISTEN_NAMEDPIPE_SDDL"); sddl != nullptr && *sddl != '\0') {
    options.security_descriptor = sddl;
  }
  options.input_buffer = 262144;
  options.output_buffer = 262144;
  std::string error;
  auto listener = platform::namedpipe::Listen(path, options, &error);
  if (!listener) return Error::New(error);
  return std::shared_ptr<platform::namedpipe::PipeListener>(std::move(listener));
}

}  // namespace tarsel::adapter::inbound
