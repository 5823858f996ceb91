#include "transport/vmess/protocol/user.h"

#include <cstring>

#include "common/utils/uuid.h"

namespace tarsel::transport::vmess::protocol {

namespace {

constexpr std::string_view kCmdKeySalt = "c48619fe-8f02-49e0-b9e9-edf763e17e21";
constexpr std::string_view kAlterSalt = "16167dc8-16b6-4e6d-b8bb-65dd68113a81";
constexpr std::string_view kAlterRetrySalt = "533eff8a-4113-4b10-b5ce-0f5d76b98cd2";

std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

Id MakeId(const Bytes16& uuid) {
  Id id;
  id.uuid = uuid;
  std::vector<uint8_t> material(uuid.begin(), uuid.end());
  material.insert(material.end(), kCmdKeySalt.begin(), kCmdKeySalt.end());
  id.cmd_key = Md5(material);
  return id;
}

Id MakeId(std::string_view user_id) {
  const common::utils::UUID u = common::utils::UUIDMap(user_id);
  Bytes16 bytes;
  std::memcpy(bytes.data(), u.data, bytes.size());
  return MakeId(bytes);
}

std::vector<Id> AlterIds(const Id& primary, int count) {
  std::vector<Id> out;
  Bytes16 previous = primary.uuid;
  for (int i = 0; i < count; ++i) {
    // MD5 over the previous id and a salt; should the result equal the previous id, more salt
    // is added to the same running hash until it differs.
    std::vector<uint8_t> material(previous.begin(), previous.end());
    material.insert(material.end(), kAlterSalt.begin(), kAlterSalt.end());
    Bytes16 next = Md5(material);
    while (next == previous) {
      const std::span<const uint8_t> more = AsBytes(kAlterRetrySalt);
      material.insert(material.end(), more.begin(), more.end());
      next = Md5(material);
    }
    out.push_back(MakeId(next));
    previous = next;
  }
  return out;
}

}  // namespace tarsel::transport::vmess::protocol
