/*
 * Brings the loosely typed lists of the panel into one vector, trying strict shapes first so that
 * comma splitting is only the last resort.
 */
#include "app/screens/purchase/loose_list.h"

#include <nlohmann/json.hpp>

namespace nerovik::purchase {

std::vector<panel::Json> jsonLooseList(const panel::Json* value) {
  if (!value || value->is_null()) return {};
  if (value->is_array()) return std::vector<panel::Json>(value->begin(), value->end());
  if (value->is_object()) {
    std::vector<panel::Json> values;
    for (const auto& item : value->items())
      values.push_back(item.value());
    return values;
  }
  const QString text = panel::jsonText(value);
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || trimmed == QStringLiteral("null")) return {};
  if (trimmed.startsWith(u'[')) {
    // Exceptions are off, so invalid JSON such as [a,b] comes back discarded and falls through to
    // the comma split, giving a and b.
    const auto decoded = panel::Json::parse(trimmed.toStdString(), nullptr, false);
    if (!decoded.is_discarded() && decoded.is_array())
      return std::vector<panel::Json>(decoded.begin(), decoded.end());
  }
  QString plain = text;
  plain.remove(u'[').remove(u']').remove(u'"');
  std::vector<panel::Json> pieces;
  for (const QString& piece : plain.split(u',')) {
    const QString cut = piece.trimmed();
    // Pieces are JSON strings even when they look like numbers: "1,2" gives "1" and "2", while
    // "[1,2]" parses to numbers.
    if (!cut.isEmpty()) pieces.emplace_back(cut.toStdString());
  }
  return pieces;
}

}  // namespace nerovik::purchase
