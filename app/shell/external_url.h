#pragma once

#include <QString>
#include <QUrl>

namespace nerovik::platform::urlopener {
class UrlOpener;
class WindowsShell;
}  // namespace nerovik::platform::urlopener

namespace nerovik::shell {

// What opening a web page goes through: the Windows shell functions (null off Windows) and the
// desktop's URL launcher.
struct BrowserLaunch {
  platform::urlopener::WindowsShell* windowsShell = nullptr;
  platform::urlopener::UrlOpener* launcher = nullptr;
};

// The system's: systemWindowsShell() and the platform's URL opener.
BrowserLaunch systemBrowserLaunch();

// Opens the page in the user's browser: an elevated app on Windows goes through explorer first
// (a browser it started itself would run as administrator); otherwise, or when explorer did
// not start, the URL launcher. True when something took the URL; never throws.
bool openExternalUrl(const QUrl& url);
bool openExternalUrl(const QUrl& url, const BrowserLaunch& launch);

// Asks the URL launcher to open the URL in an external application; its answer. Throws when
// there is no launcher.
bool launchInBrowser(const QUrl& url, const BrowserLaunch& launch);

// A web address given as text: trimmed, and opened only when it is an http or https URL with a
// host; false for anything else.
bool openUrlText(const QString& text);
bool openUrlText(const QString& text, const BrowserLaunch& launch);

}  // namespace nerovik::shell
