#pragma once
// VMess user ids: the 16 bytes of the user's UUID, the command key made from them, and the
// alternate ids of the legacy format, each derived from the one before.
#include <string>
#include <string_view>
#include <vector>

#include "transport/vmess/protocol/crypto.h"

namespace tarsel::transport::vmess::protocol {

struct Id {
  Bytes16 uuid{};
  Bytes16 cmd_key{};
};

// The id of a UUID text; a text that is no UUID stands for its name-based UUID.
Id MakeId(std::string_view user_id);
Id MakeId(const Bytes16& uuid);
// `count` alternate ids following `primary`.
std::vector<Id> AlterIds(const Id& primary, int count);

}  // namespace tarsel::transport::vmess::protocol
