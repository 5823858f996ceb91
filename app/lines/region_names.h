#pragma once

#include <QString>
#include <string>

namespace nerovik::lines {

// A region code as the screens name it: "香港" / "Hong Kong" for "HK" (any case), "其他" /
// "Other" for the empty code, and a code the app has no name for upper-cased ("xx" -> "XX").
QString regionDisplayName(const std::string& code, bool english);

}  // namespace nerovik::lines
