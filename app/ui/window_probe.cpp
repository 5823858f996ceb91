/*
 * Lets another process inspect a Quick window through a local socket, with one JSON request per
 * line and one JSON reply per line. handle() looks for find, texts, shot and ask in that order,
 * and the first key present decides the reply. Item searches walk the whole tree but report only
 * what itemShown() accepts.
 */
#include "app/ui/window_probe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QQuickItem>
#include <QQuickWindow>

namespace nerovik::ui {
namespace {

// Visits a parent before its children, so results come in tree order, not by position on the
// screen.
template <class Visit>
void forEachItem(QQuickItem* item, const Visit& visit) {
  visit(*item);
  for (QQuickItem* child : item->childItems())
    forEachItem(child, visit);
}

// Mixes two coordinate systems: x and y are the centre on the desktop, left and top the corner
// within the window. A 40 by 20 item at (10, 30) in a window whose content starts at (100, 200)
// gives x 130, y 240, left 10, top 30.
QJsonObject place(const QQuickItem& item) {
  const QPointF centre = item.mapToGlobal(QPointF(item.width() / 2, item.height() / 2));
  const QPointF topLeft = item.mapToScene(QPointF(0, 0));
  return {{"x", qRound(centre.x())}, {"y", qRound(centre.y())}, {"left", topLeft.x()},
          {"top", topLeft.y()},      {"width", item.width()},   {"height", item.height()}};
}

QString shownText(const QQuickItem& item) {
  const QVariant text = item.property("text");
  return text.typeId() == QMetaType::QString ? text.toString() : QString();
}

}  // namespace

// The centre point stands for the whole item: one half scrolled out still counts as long as its
// centre is inside the window and every clipping ancestor.
bool itemShown(const QQuickItem& item) {
  if (item.width() <= 0 || item.height() <= 0 || item.window() == nullptr) return false;
  const QPointF centre = item.mapToScene(QPointF(item.width() / 2, item.height() / 2));
  if (!QRectF(QPointF(0, 0), item.window()->size()).contains(centre)) return false;
  for (const QQuickItem* at = &item; at != nullptr; at = at->parentItem()) {
    if (!at->isVisible() || at->opacity() <= 0.01) return false;
    // An item's own clip affects only its children, so it is skipped. In a clipping list 200 high,
    // a row centred at 230 is not shown.
    if (at != &item && at->clip() &&
        !QRectF(at->mapToScene(QPointF(0, 0)), at->size()).contains(centre)) {
      return false;
    }
  }
  return true;
}

WindowProbe::WindowProbe(QQuickWindow& window, const QString& socketPath) : window_(window) {
  // A socket file left by a process that crashed would make listen() fail on Unix.
  QLocalServer::removeServer(socketPath);
  server_.listen(socketPath);
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        // An incomplete line stays buffered until its end arrives, and several requests in one
        // delivery are answered in order. A line that is not a JSON object becomes an empty
        // request and gets the unknown request error.
        while (socket->canReadLine()) {
          const QJsonObject request = QJsonDocument::fromJson(socket->readLine()).object();
          socket->write(QJsonDocument(handle(request)).toJson(QJsonDocument::Compact) + '\n');
        }
      });
    }
  });
}

// Registering a name again replaces its function, which runs at each ask, so the reply holds the
// value of that moment.
void WindowProbe::answer(const QString& name, std::function<QJsonValue()> value) {
  questions_[name] = std::move(value);
}

QJsonObject WindowProbe::handle(const QJsonObject& request) {
  QQuickItem* root = window_.contentItem();
  if (request.contains("find")) {
    const QJsonObject wanted = request["find"].toObject();
    QJsonArray found;
    forEachItem(root, [&](const QQuickItem& item) {
      const bool matches = wanted.contains("name") ? item.objectName() == wanted["name"].toString()
                                                   : shownText(item) == wanted["text"].toString();
      if (!matches) return;
      // A part of the item (a field's "input") when asked for, else the item itself.
      const QQuickItem* target = &item;
      // A missing property, or one that holds no item, gives null and the match is dropped.
      if (wanted.contains("part"))
        target = item.property(wanted["part"].toString().toUtf8()).value<QQuickItem*>();
      if (target != nullptr && itemShown(*target)) found.append(place(*target));
    });
    return {{"found", found}};
  }
  if (request.contains("texts")) {
    QJsonArray texts;
    QJsonArray places;
    forEachItem(root, [&](const QQuickItem& item) {
      const QString text = shownText(item);
      if (text.trimmed().isEmpty() || !itemShown(item)) return;
      // Both arrays grow together, so texts[i] belongs to places[i].
      texts.append(text);
      places.append(place(item));
    });
    return {{"texts", texts}, {"places", places}};
  }
  if (request.contains("shot")) {
    return {{"saved", window_.grabWindow().save(request["shot"].toString(), "PNG")}};
  }
  if (request.contains("ask")) {
    const auto question = questions_.find(request["ask"].toString());
    if (question == questions_.end()) return {{"error", "no such question"}};
    return {{"value", question->second()}};
  }
  return {{"error", "unknown request"}};
}

}  // namespace nerovik::ui
