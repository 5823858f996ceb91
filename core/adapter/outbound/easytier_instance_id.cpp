#include "adapter/outbound/easytier_instance_id.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/utils/text.h"
#include "component/resource/safe_write.h"

namespace tarsel::adapter::outbound {

namespace {

std::string IDFile(const std::string& state_dir) {
  return (std::filesystem::path(state_dir) / "instance_id").string();
}

}  // namespace

std::string loadInstanceID(const std::string& state_dir) {
  std::ifstream in(IDFile(state_dir), std::ios::binary);
  if (!in) return "";
  std::ostringstream content;
  content << in.rdbuf();
  return std::string(common::utils::TrimSpace(content.str()));
}

Error writeInstanceID(const std::string& state_dir, const std::string& id) {
  if (id.empty()) return {};
  return component::resource::SafeWrite(IDFile(state_dir), id + "\n");
}

}  // namespace tarsel::adapter::outbound
