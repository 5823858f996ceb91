#pragma once

#include <QString>
#include <optional>

#include "app/records/enum.h"

namespace nerovik::profiles {

// Why an official subscription download failed.
NV_ENUM(OfficialFailure, "OfficialFailure", noToken, notConfigured, rejected, unreachable)
const char* officialFailureName(OfficialFailure kind);

// How the official route's answer counts: none for a usable configuration; rejected when the
// service refuses this client (401/403 with a non-HTML body, 426), so no other address is
// tried; unreachable for anything else (a web page, an empty body, other statuses, no answer),
// so the next address is tried.
std::optional<OfficialFailure> classifyOfficialAnswer(std::optional<int> status,
                                                      const QString& body);

}  // namespace nerovik::profiles
