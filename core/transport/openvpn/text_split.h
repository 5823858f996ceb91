#pragma once
// Splitting option texts the way OpenVPN writes them: at a separator, or into words at runs of
// white space. The pieces are views into the text.
#include <string_view>
#include <vector>

#include "common/utils/text.h"

namespace tarsel::transport::openvpn {

// Every part between separators, empty ones included ("a,,b" gives "a", "", "b").
using common::utils::SplitAll;
// The words of the text; white space around and between them is dropped.
std::vector<std::string_view> SplitFields(std::string_view text);

}  // namespace tarsel::transport::openvpn
