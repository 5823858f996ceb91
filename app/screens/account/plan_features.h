#pragma once
// Plan feature lists that the panel writes as JSON, as a list of ticked and struck items.
#include <QString>
#include <optional>

namespace nerovik::account {

// Only for a text that starts with "[" or "{": the list under "features", "content" or "list"
// (or the list itself) as `<ul class="nv-feat">`; none when the text is not such a list.
std::optional<QString> planFeaturesHtml(const QString& text);

}  // namespace nerovik::account
