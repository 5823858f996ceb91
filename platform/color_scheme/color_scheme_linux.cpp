/*
 * Reads the preference over D-Bus from the desktop portal and falls back to the gsettings tool
 * when the portal gives no usable answer. Current asks anew on each call and blocks meanwhile,
 * while Watch subscribes to the portal's change signal and needs the event loop of the source's
 * thread to deliver it. Replies and signals go through the same unwrapping and the same mapping to
 * a Scheme.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QObject>
#include <QProcess>
#include <QUuid>
#include <optional>

#include "platform/color_scheme/color_scheme.h"

namespace platform::color_scheme {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
// Used for the portal call and again for gsettings, so Current can block for about four seconds
// when both hang.
constexpr int kPortalTimeoutMs = 2000;

// The portal wraps its answer in one or two variants depending on its version.
QVariant Unwrap(QVariant value) {
  // A reply holding variant(variant(1)) takes two rounds to reach 1; a plain value takes none.
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  return value;
}

// Empty means that no usable answer came, which lets Current fall back. A portal that answers 0
// yields noPreference instead, and that is final.
std::optional<Scheme> ReadPortal(QDBusConnection& bus) {
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
  call << kAppearance << kColorScheme;
  const QDBusMessage answer = bus.call(call, QDBus::Block, kPortalTimeoutMs);
  if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
    return std::nullopt;
  bool ok = false;
  const uint value = Unwrap(answer.arguments().first()).toUInt(&ok);
  if (!ok) return std::nullopt;
  return SchemeFromPortalValue(value);
}

// GNOME without a portal: its own setting, read with the gsettings tool.
Scheme ReadGnomeSetting() {
  QProcess gsettings;
  gsettings.start(QStringLiteral("gsettings"),
                  {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                   QStringLiteral("color-scheme")});
  // False both when the tool could not be started and when it ran out of time; kill matters only
  // for the latter.
  if (!gsettings.waitForFinished(kPortalTimeoutMs) || gsettings.exitCode() != 0) {
    gsettings.kill();
    return Scheme::noPreference;
  }
  return SchemeFromGnomeSetting(gsettings.readAllStandardOutput().toStdString());
}

class PortalSource final : public QObject, public SchemeSource {
  Q_OBJECT

 public:
  // connectToBus hands back an existing connection when the name is already taken, so a fresh UUID
  // gives each source with an address its own.
  explicit PortalSource(const std::string& address)
      : bus_(address.empty() ? QDBusConnection::sessionBus()
                             : QDBusConnection::connectToBus(
                                   QString::fromStdString(address),
                                   QStringLiteral("nv-color-scheme-") +
                                       QUuid::createUuid().toString(QUuid::WithoutBraces))) {}

  ~PortalSource() override {
    // The default session connection is shared by the whole process and must stay open; only a
    // connection made for this source is closed.
    if (bus_.name() != QDBusConnection::sessionBus().name())
      QDBusConnection::disconnectFromBus(bus_.name());
  }

  Scheme Current() override {
    if (auto scheme = ReadPortal(bus_)) return *scheme;
    return ReadGnomeSetting();
  }

  void Watch(std::function<void(Scheme)> changed) override {
    changed_ = std::move(changed);
    bus_.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"),
                 this, SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  }

 private slots:
  void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    // The portal sends this signal for other settings too, so group and key are checked first. A
    // value that is not a number is dropped rather than reported as no preference.
    if (group != kAppearance || key != kColorScheme || !changed_) return;
    bool ok = false;
    const uint number = Unwrap(value.variant()).toUInt(&ok);
    if (ok) changed_(SchemeFromPortalValue(number));
  }

 private:
  QDBusConnection bus_;
  std::function<void(Scheme)> changed_;
};

}  // namespace

std::unique_ptr<SchemeSource> CreateSystemSource(const std::string& sessionBusAddress) {
  return std::make_unique<PortalSource>(sessionBusAddress);
}

}  // namespace platform::color_scheme

#include "color_scheme_linux.moc"
