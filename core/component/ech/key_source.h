#pragma once
// Where a server's ECH keys come from: the keys of an "ECH KEYS" PEM text, or those of the key
// file a path names, read again whenever the file changes.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "component/ech/keys.h"

namespace tarsel::component::ech {

using ECHKeys = std::shared_ptr<const std::vector<EncryptedClientHelloKey>>;

// The keys to answer the next handshake with. Holding the source keeps its file watcher alive.
using ECHKeySource = std::function<ECHKeys()>;

// Empty text: no source (null). PEM text: those keys, fixed. Otherwise a file path inside the
// engine's safe directories (relative ones resolved against its home directory) whose keys
// are reloaded when it changes; a reload that fails to read or parse keeps the keys before it.
// Failures read "parse ECH keys failed, maybe format error:<PEM error>, or path error: <cause>".
Result<ECHKeySource> LoadECHKey(const std::string& text);

}  // namespace tarsel::component::ech
