#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>
#include <map>

class QQuickItem;
class QQuickWindow;

namespace nerovik::ui {

// Lets a test that drives the real window with real input (xdotool) find where to click and see
// what it shows. Builds that are not releases start it when the environment names a socket
// (NEROVIK_WINDOW_PROBE). One JSON object a line each way:
//   {"find": {"name": N}} or {"find": {"text": T}}  the screen positions of the centres of the
//        shown items with that object name or that exact text, in tree order:
//        {"found": [{"x", "y", "left", "top", "width", "height"}, ...]} (the centre on the
//        screen, the top left in the window); with "part": P beside the name, the
//        item that the named item's property P holds (a field's "input")
//   {"texts": true}      every text shown, and where: {"texts": [...], "places": [...]}
//   {"shot": PATH}       the window saved as a PNG picture: {"saved": bool}
//   {"ask": NAME}        a question the app added with `answer`: {"value": ...}
// Anything else: {"error": "..."}.
class WindowProbe : public QObject {
  Q_OBJECT

 public:
  WindowProbe(QQuickWindow& window, const QString& socketPath);

  void answer(const QString& name, std::function<QJsonValue()> value);
  // The answer to one request line, as sent back.
  QJsonObject handle(const QJsonObject& request);

 private:
  QQuickWindow& window_;
  QLocalServer server_;
  std::map<QString, std::function<QJsonValue()>> questions_;
};

// Whether `item` draws on the window: it and its parents visible and not transparent, with a
// size, and its centre inside every clipping parent and the window.
bool itemShown(const QQuickItem& item);

}  // namespace nerovik::ui
