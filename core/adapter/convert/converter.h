#pragma once
// ConvertsV2Ray: a subscription's list of share links (one URL per proxy, usually Base64 as a
// whole) to the proxy entries a YAML proxy list would give.
#include <functional>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "common/structure/value.h"

namespace tarsel::adapter::convert {

// Entries in line order; lines that cannot be converted are skipped. Fails with
// "convert v2ray subscribe error: format invalid" when no line gives an entry.
Result<std::vector<common::structure::Value>> ConvertsV2Ray(std::string_view content);

// The same conversion handing each entry to `take` as soon as its line is converted, so that a
// large subscription is never held as a whole list of entries. Stops at the first error `take`
// returns and returns it; otherwise fails as ConvertsV2Ray does when no line gives an entry.
Error ConvertsV2RayEach(std::string_view content,
                        const std::function<Error(common::structure::Value& entry)>& take);

}  // namespace tarsel::adapter::convert
