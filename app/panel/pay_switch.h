#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace nerovik::panel {

// How one payment method of the panel is shown: split into an Alipay and a WeChat Pay entry
// (each only when its channel is on; an empty label means the screens' default name), or not.
struct PaySwitch {
  bool split = false;
  QString alipayLabel;
  QString wxpayLabel;
  bool alipay = true;
  bool wxpay = true;

  static PaySwitch disabled() { return {}; }
  static PaySwitch bothChannels() { return {true, {}, {}, true, true}; }

  // None when the value says nothing usable (null, an unknown word, an array).
  static std::optional<PaySwitch> fromJson(const nlohmann::ordered_json& value);
  nlohmann::ordered_json toJson() const;

  bool operator==(const PaySwitch&) const = default;
};

}  // namespace nerovik::panel
