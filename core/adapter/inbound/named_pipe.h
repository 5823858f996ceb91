#pragma once
// The REST controller's local pipe endpoint.
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "platform/namedpipe/named_pipe.h"

namespace tarsel::adapter::inbound {

// Opens the pipe in byte mode with 262144-byte buffers. The security descriptor is the SDDL in
// LISTEN_NAMEDPIPE_SDDL when set and not empty, else one that lets only the user running the
// engine, SYSTEM and Administrators connect.
Result<std::shared_ptr<platform::namedpipe::PipeListener>> ListenNamedPipe(const std::string& path);

}  // namespace tarsel::adapter::inbound
