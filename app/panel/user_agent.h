#pragma once

#include <QString>

namespace nerovik::panel {

// "OfficialClient/<version>(<build>) (<device>; <os>)", each part cleaned to printable ASCII
// without "(", ")" or ";", blanks collapsed; an empty part takes its default ("0.0.0", "0",
// "unknown").
QString officialClientUserAgent(const QString& build, const QString& device, const QString& os,
                                const QString& version);

}  // namespace nerovik::panel
