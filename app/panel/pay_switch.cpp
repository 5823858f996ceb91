/*
 * Reads the many forms in which a panel can say whether a payment method is split into two
 * channels, and writes the result back in the shortest form that reads the same way. Booleans,
 * numbers and words decide for both channels at once, while an object can switch and label each
 * channel.
 */
#include "app/panel/pay_switch.h"

#include <nlohmann/json.hpp>

#include "app/panel/json_readers.h"

namespace nerovik::panel {
namespace {

// false, 0 or "false": the panel's ways of saying off.
bool saysOff(const Json& value) {
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0;
  // Only this exact text is off; any other text, such as a channel's label, leaves the channel on.
  return value.is_string() && value.get<std::string>() == "false";
}

// Not the opposite of saysOff: the number 2 or the text "Card" is neither on nor off.
bool saysOn(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() == 1;
  return value.is_string() && value.get<std::string>() == "true";
}

// A null counts as absent, so the next key gets its turn: {"wxpay": null, "wechat": "WX"} yields
// "WX".
const Json* firstPresent(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json* found = member(object, key);
    if (found && !found->is_null()) return found;
  }
  return nullptr;
}

// A label is the channel's own text; a flag (true, 1) names nothing, so the screens' default
// name is shown rather than "true".
QString labelOf(const Json* value) {
  if (!value || !value->is_string()) return {};
  return jsonText(value).trimmed();
}

std::optional<PaySwitch> fromObject(const Json& object) {
  const Json* split = firstPresent(object, {"split", "enabled"});
  if (split && saysOff(*split)) return PaySwitch::disabled();
  const Json* alipayValue = firstPresent(object, {"alipay"});
  const Json* wxpayValue = firstPresent(object, {"wxpay", "wechat", "weixin"});
  // A channel that is not mentioned is on; only an explicit off removes it.
  const bool alipay = !alipayValue || !saysOff(*alipayValue);
  const bool wxpay = !wxpayValue || !saysOff(*wxpayValue);
  if (!alipay && !wxpay) return PaySwitch::disabled();
  PaySwitch result{true, alipay ? labelOf(alipayValue) : QString(),
                   wxpay ? labelOf(wxpayValue) : QString(), alipay, wxpay};
  const bool noLabels = result.alipayLabel.isEmpty() && result.wxpayLabel.isEmpty();
  // An object that neither labels nor switches off a channel needs an explicit split flag, so a
  // list entry with just an id is not split. {"alipay": false} needs no flag: one channel being
  // off is enough, and the result is WeChat Pay alone.
  if (alipay && wxpay && noLabels && !(split && saysOn(*split))) return PaySwitch::disabled();
  return result;
}

}  // namespace

std::optional<PaySwitch> PaySwitch::fromJson(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? bothChannels() : disabled();
  if (value.is_number()) return value.get<double>() == 0 ? disabled() : bothChannels();
  if (value.is_string()) {
    const QString word = QString::fromStdString(value.get<std::string>()).trimmed().toLower();
    static const QStringList off = {QStringLiteral("false"), QStringLiteral("0"),
                                    QStringLiteral("off"), QStringLiteral("no"), QString()};
    static const QStringList on = {QStringLiteral("true"), QStringLiteral("1"),
                                   QStringLiteral("on"), QStringLiteral("yes")};
    // Blank text is in the off list, so it means disabled, whereas an unknown word gives no answer
    // at all.
    if (off.contains(word)) return disabled();
    if (on.contains(word)) return bothChannels();
    return std::nullopt;
  }
  if (value.is_object()) return fromObject(value);
  return std::nullopt;
}

Json PaySwitch::toJson() const {
  if (!split) return false;
  const bool noLabels = alipayLabel.isEmpty() && wxpayLabel.isEmpty();
  if (noLabels && alipay && wxpay) return true;
  // True stands for "on without a label": labelOf reads it back as an empty label.
  auto channel = [](bool on, const QString& label) -> Json {
    if (!on) return false;
    if (!label.isEmpty()) return label.toStdString();
    return true;
  };
  Json object = Json::object();
  object["alipay"] = channel(alipay, alipayLabel);
  object["wxpay"] = channel(wxpay, wxpayLabel);
  // Without labels this point is reached only when at least one channel is off, for example
  // {"alipay": false, "wxpay": true, "split": true}.
  if (noLabels) object["split"] = true;
  return object;
}

}  // namespace nerovik::panel
