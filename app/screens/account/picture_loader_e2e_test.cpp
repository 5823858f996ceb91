// The guarded loader against a web server on an outside address (a documentation address in a
// namespace the test makes, routed over its veth pair): a picture arrives, a body that is too
// long or never ends is given up at the cap instead of filling the memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTcpSocket>
#include <cstdlib>
#include <string>

#include "app/runtime/settle.h"
#include "app/screens/account/picture_loader.h"
#include "support/netns.h"

namespace nerovik::account {
namespace {

QByteArray greenPng() {
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::green);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// /picture.png: the picture; /long: a PNG header then 17 MiB, with its length; /endless: a PNG
// header then zeros without end, no length.
const char* const kServer = R"(
import base64, socketserver, sys
from http.server import BaseHTTPRequestHandler
picture = base64.b64decode(sys.argv[2])
class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        try:
            if self.path == "/picture.png":
                self.send_header("Content-Length", str(len(picture)))
                self.end_headers()
                self.wfile.write(picture)
            elif self.path == "/long":
                self.send_header("Content-Length", str(17 * 1024 * 1024))
                self.end_headers()
                self.wfile.write(picture[:16])
                self.wfile.write(bytes(17 * 1024 * 1024 - 16))
            else:
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(picture[:16])
                while True:
                    self.wfile.write(bytes(65536))
        except (BrokenPipeError, ConnectionResetError):
            pass
class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
Server((sys.argv[1], 8080), Handler).serve_forever()
)";

TEST(PictureLoaderE2E, APictureArrivesAndBodiesPastTheCapAreGivenUp) {
  if (auto why = nerovik::testing::NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  nerovik::testing::NetNamespace ns("picload");
  const auto link = ns.LinkToHost();
  const std::string outside = "203.0.113." + std::to_string(20 + getpid() % 200);
  ns.Run("ip addr add " + outside + "/32 dev lo");
  // The route goes with the veth pair when the namespace is removed.
  ASSERT_EQ(std::system(("ip route replace " + outside + "/32 via " + link.inside_ip).c_str()), 0);
  const auto server =
      ns.Start({"/usr/bin/python3", "-c", kServer, outside, greenPng().toBase64().toStdString()});
  ASSERT_TRUE(server.Started());
  const QString address = QString::fromStdString(outside);
  bool listening = false;
  for (int attempt = 0; attempt < 50 && !listening; ++attempt) {
    QTcpSocket probe;
    probe.connectToHost(address, 8080);
    listening = probe.waitForConnected(200);
    if (!listening) usleep(100'000);
  }
  ASSERT_TRUE(listening);

  QNetworkAccessManager network;
  PictureLoader loader(network, systemHostResolver());
  const QString base = QStringLiteral("http://%1:8080").arg(address);
  const std::optional<QImage> picture =
      QCoro::waitFor(loader.load(QUrl(base + QStringLiteral("/picture.png"))));
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->size(), QSize(40, 30));
  EXPECT_EQ(picture->pixelColor(5, 5), QColor(Qt::green));

  for (const char* path : {"/long", "/endless"}) {
    EXPECT_FALSE(QCoro::waitFor(loader.load(QUrl(base + QString::fromLatin1(path)))).has_value())
        << path;
  }
  runtime::settleEventLoop();
}

}  // namespace
}  // namespace nerovik::account
