#pragma once
// Several curl downloads of one URL started together; gives each body (empty when it failed).
#include <future>
#include <string>
#include <vector>

#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace nerovik::testing {

inline std::vector<std::string> CurlAtOnce(const TempDir& dir, const std::string& url, int count) {
  std::vector<std::future<std::string>> running;
  for (int i = 0; i < count; ++i) {
    running.push_back(std::async(std::launch::async, [&dir, &url, i] {
      const std::string name = "curl-at-once" + std::to_string(i) + ".out";
      Shell("curl -s -m 20 -o " + dir.File(name) + " " + url);
      return dir.Read(name);
    }));
  }
  std::vector<std::string> bodies;
  for (auto& body : running)
    bodies.push_back(body.get());
  return bodies;
}

}  // namespace nerovik::testing
