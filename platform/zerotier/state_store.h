#pragma once
// The node's state objects ("identity.secret", "networks.d/<id>.conf", ...) in a file system
// the adapter provides, and the store the node reads and writes them through.
#include <string>
#include <vector>

namespace platform::zerotier {

struct StateObject {
  std::string error;  // empty when it could be opened
  bool directory = false;
  std::vector<uint8_t> bytes;        // of a file
  std::vector<std::string> entries;  // of a directory, names only
};

class StateFileSystem {
 public:
  virtual ~StateFileSystem() = default;
  virtual StateObject Open(const std::string& key) = 0;
  // Creates the parent directories (0700) and writes the whole file with `mode`.
  virtual std::string WriteFile(const std::string& key, const std::vector<uint8_t>& data,
                                unsigned mode) = 0;
  virtual std::string Remove(const std::string& key) = 0;
};

class StateStore {
 public:
  explicit StateStore(StateFileSystem& fs) : fs_(fs) {}
  // False for an object that is missing or cannot be read.
  bool Get(const std::string& key, std::vector<uint8_t>& bytes) const;
  // Written with mode 0600.
  std::string Put(const std::string& key, const std::vector<uint8_t>& bytes);
  // A missing object counts as deleted.
  std::string Delete(const std::string& key);
  StateFileSystem& fs() { return fs_; }

 private:
  StateFileSystem& fs_;
};

// After an identity collision: the stored "identity.secret" (when there is one) is kept as
// "identity.secret.saved_after_collision", then "identity.secret" and "identity.public" go, so
// that the next node makes a new identity. The failures, one a line.
std::string RotateIdentity(StateStore& store);

}  // namespace platform::zerotier
