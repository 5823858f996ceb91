#pragma once

#include <QQmlPropertyMap>

namespace nerovik::ui {

// The texts of the sign-in page and the human-verification dialog, one property per text
// ("emailLabel", "signInButton", ...), in the interface language. `refresh` after a language
// switch changes every bound text at once. A property map keeps the pair of each text on one
// line instead of a property, a getter and two overrides per text.
class SignInTexts : public QQmlPropertyMap {
  Q_OBJECT

 public:
  explicit SignInTexts(QObject* parent = nullptr);

  void refresh();
};

}  // namespace nerovik::ui
