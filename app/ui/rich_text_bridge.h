#pragma once
// Rich text for the QML screens, as the singleton `RichText`: panel texts and chat messages as
// sanitized, styled HTML for a Text item, previews, and guarded picture sources.
#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class QJSEngine;
class QQmlEngine;

namespace nerovik::ui {

class RichTextBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(RichText)
  QML_SINGLETON

 public:
  using QObject::QObject;
  static RichTextBridge* create(QQmlEngine* engine, QJSEngine*);

  // A panel text for a RichText-format Text item; "" when there is nothing to show.
  Q_INVOKABLE QString html(const QString& text, double fontSize, bool dark) const;
  // A chat message: markdown when allowed and hinted, else its addresses as links.
  Q_INVOKABLE QString message(const QString& text, bool allowMarkdown, double fontSize,
                              bool dark) const;
  // The one-line preview of a panel text.
  Q_INVOKABLE QString plain(const QString& text) const;
  // The guarded provider's source for a remote picture ("" for other addresses).
  Q_INVOKABLE QString pictureSource(const QString& address) const;
  // A tapped link: opened only when it is an http(s) address.
  Q_INVOKABLE void openLink(const QString& link) const;
};

}  // namespace nerovik::ui
