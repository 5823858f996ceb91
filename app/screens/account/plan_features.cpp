/*
 * Recognises a feature list in JSON and writes it as HTML, in the order of its items. No value
 * tells the caller that the text is something else, which is also the answer to malformed JSON and
 * to an empty list.
 */
#include "app/screens/account/plan_features.h"

#include <nlohmann/json.hpp>

#include "app/screens/account/rich_text.h"

namespace nerovik::account {
namespace {

using Json = nlohmann::json;

// The first of `keys` that the object holds with a value other than null.
const Json* firstPresent(const Json& object, std::initializer_list<const char*> keys) {
  // The order of the keys is their priority: {"features": null, "content": [...]} gives "content".
  // The result points into `object`, which has to outlive it.
  for (const char* key : keys) {
    const auto it = object.find(key);
    if (it != object.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

QString featureTextForm(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

bool featureSupported(const Json* flag) {
  // An item without a flag counts as supported. Otherwise true, 1, 1.0, "1" and "true" do, while
  // 2, "yes" or an array do not.
  if (flag == nullptr) return true;
  if (flag->is_boolean()) return flag->get<bool>();
  if (flag->is_number_integer() || flag->is_number_unsigned())
    return flag->get<std::int64_t>() == 1;
  if (flag->is_number_float()) return flag->get<double>() == 1.0;
  if (flag->is_string()) {
    const std::string text = flag->get<std::string>();
    return text == "1" || text == "true";
  }
  return false;
}

}  // namespace

std::optional<QString> planFeaturesHtml(const QString& text) {
  // No white space is skipped here: a list after a leading blank is not taken as one.
  if (!text.startsWith(u'[') && !text.startsWith(u'{')) return std::nullopt;
  const QByteArray utf8 = text.toUtf8();
  // With exceptions off, bad JSON comes back as a discarded value instead of a throw.
  const Json json = Json::parse(utf8.begin(), utf8.end(), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::nullopt;
  const Json* items = &json;
  if (json.is_object()) {
    items = firstPresent(json, {"features", "content", "list"});
    if (items == nullptr) return std::nullopt;
  }
  if (!items->is_array() || items->empty()) return std::nullopt;

  QString html = QStringLiteral("<ul class=\"nv-feat\">");
  for (const Json& item : *items) {
    if (item.is_string()) {
      html += QStringLiteral("<li>✓ ") +
              markdownInlineToHtml(QString::fromStdString(item.get<std::string>())) +
              QStringLiteral("</li>");
    } else if (item.is_object()) {
      const Json* nameValue = firstPresent(item, {"feature", "name", "title", "text"});
      const QString name = nameValue ? featureTextForm(*nameValue).trimmed() : QString();
      // A nameless object is only left out, whereas an item that is neither string nor object,
      // such as 5, rejects the whole list below.
      if (name.isEmpty()) continue;
      if (featureSupported(firstPresent(item, {"support", "supported", "enable"}))) {
        html += QStringLiteral("<li>✓ ") + markdownInlineToHtml(name) + QStringLiteral("</li>");
      } else {
        html += QStringLiteral("<li class=\"off\">✗ <s>") + markdownInlineToHtml(name) +
                QStringLiteral("</s></li>");
      }
    } else {
      return std::nullopt;
    }
  }
  return html + QStringLiteral("</ul>");
}

}  // namespace nerovik::account
