/*
 * Judges one answer of the official route from its status and its trimmed body alone, so a 200
 * whose body is just spaces and line ends counts as empty and gives unreachable.
 */
#include "app/profiles/official_answer.h"

#include "app/profiles/subscription_headers.h"

namespace nerovik::profiles {

const char* officialFailureName(OfficialFailure kind) {
  return records::EnumName(kind).c_str();
}

std::optional<OfficialFailure> classifyOfficialAnswer(std::optional<int> status,
                                                      const QString& body) {
  const QString text = body.trimmed();
  if (!status) return OfficialFailure::unreachable;
  if (*status == 401 || *status == 403) {
    return looksLikeHtml(text) ? OfficialFailure::unreachable : OfficialFailure::rejected;
  }
  // The body plays no part here: a 426 is a refusal even when a web page comes with it.
  if (*status == 426) return OfficialFailure::rejected;
  if (*status >= 200 && *status <= 299 && !text.isEmpty() && !looksLikeHtml(text)) {
    return std::nullopt;
  }
  return OfficialFailure::unreachable;
}

}  // namespace nerovik::profiles
