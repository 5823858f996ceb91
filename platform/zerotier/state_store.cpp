/*
 * Reads, writes and deletes the node's state objects through the adapter's file system, and builds
 * the identity rotation on these operations.
 */
#include "platform/zerotier/state_store.h"

#include <cerrno>

namespace platform::zerotier {

bool StateStore::Get(const std::string& key, std::vector<uint8_t>& bytes) const {
  StateObject object = fs_.Open(key);
  // A directory can open without an error but is no file; `bytes` stays unchanged on false.
  if (!object.error.empty() || object.directory) return false;
  bytes = std::move(object.bytes);
  return true;
}

std::string StateStore::Put(const std::string& key, const std::vector<uint8_t>& bytes) {
  return fs_.WriteFile(key, bytes, 0600);
}

std::string StateStore::Delete(const std::string& key) {
  if (!fs_.Open(key).error.empty()) return {};
  return fs_.Remove(key);
}

std::string RotateIdentity(StateStore& store) {
  std::vector<std::string> failures;
  std::vector<uint8_t> secret;
  if (store.Get("identity.secret", secret)) {
    // Must precede the deletions, which remove the original. A failure is noted and the rotation
    // goes on.
    std::string err = store.Put("identity.secret.saved_after_collision", secret);
    if (!err.empty()) failures.push_back(err);
  }
  for (const char* key : {"identity.secret", "identity.public"}) {
    std::string err = store.Delete(key);
    if (!err.empty()) failures.push_back(err);
  }
  std::string joined;
  for (const std::string& f : failures)
    joined += (joined.empty() ? "" : "\n") + f;
  return joined;
}

}  // namespace platform::zerotier
