#pragma once
// The identity file of an EasyTier node: "instance_id" in its state directory, the identifier
// and one line feed, readable by the owner only. It keeps the node's identity between runs.
#include <string>

#include "common/errors/errors.h"

namespace tarsel::adapter::outbound {

// The stored identifier, trimmed; empty when the file is missing or unreadable.
std::string loadInstanceID(const std::string& state_dir);
// Writes the identifier (mode 0600); an empty one writes nothing.
Error writeInstanceID(const std::string& state_dir, const std::string& id);

}  // namespace tarsel::adapter::outbound
