// Rich text on a real display with nginx on loopback as the would-be target: a hostile notice
// shown through the guarded picture provider makes no request at all, while the same picture
// handed straight to Qt's renderer does (so the check can see a request when there is one).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <memory>

#include "app/screens/account/picture_provider.h"
#include "app/screens/account/picture_source.h"
#include "app/screens/account/rich_text.h"
#include "app/ui/ui_test_display.h"
#include "support/nginx_server.h"

namespace nerovik::account {
namespace {

std::unique_ptr<QQuickItem> showRichText(QQmlEngine& engine, const QString& html) {
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nText { width: 400; textFormat: Text.RichText }", QUrl());
  std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem*>(component.create()));
  if (item) item->setProperty("text", html);
  return item;
}

bool waitForLog(const testing::NginxServer& nginx, int millis) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < millis) {
    QTest::qWait(50);
    if (!nginx.AccessLog().empty()) return true;
  }
  return false;
}

TEST(RichTextPicturesUiTest, HostileNoticePicturesReachNoLocalServer) {
  ASSERT_TRUE(ui::testGuiApp()) << "Xvfb is missing (package xvfb)";
  testing::NginxServer nginx({.locations = "location / { return 200 'x'; }", .access_log = true});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  const QString local = QString::fromStdString(nginx.Url("/p.png"));
  const QString port = QString::number(nginx.Port());

  QStringList asked;
  QQmlEngine engine;
  engine.addImageProvider(
      QLatin1String(kPictureProviderId),
      new PictureProvider([&](QString host) -> QCoro::Task<QList<QHostAddress>> {
        asked.append(host);
        co_return QList<QHostAddress>{QHostAddress::LocalHost};
      }));
  const QString notice = QStringLiteral(
                             "<p>Hi</p><img src=\"%1\"><img src=\"file:///etc/hostname\">"
                             "<img src=\"http://pictures.example:%2/n.png\">\n![m](%1?md)")
                             .arg(local, port);
  const auto item = showRichText(engine, safeRichText(notice));
  ASSERT_TRUE(item);
  EXPECT_FALSE(waitForLog(nginx, 1500)) << nginx.AccessLog();
  // The named host went through the provider's check (and resolved to loopback).
  EXPECT_EQ(asked, QStringList{QStringLiteral("pictures.example")});

  const auto direct = showRichText(engine, QStringLiteral("<img src=\"%1\">").arg(local));
  ASSERT_TRUE(direct);
  EXPECT_TRUE(waitForLog(nginx, 5000)) << "the unguarded picture was never fetched";
}

}  // namespace
}  // namespace nerovik::account
