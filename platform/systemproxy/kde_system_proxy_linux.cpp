// KDE's proxy setting: the "[Proxy Settings]" group of kioslaverc, replaced atomically, then
// KIO's "reparse your configuration" signal on the session bus so running KDE programs pick it
// up. Without a session bus the file is still written; programs started later read it.
#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/atomicfile/write_file_atomically.h"
#include "platform/systemproxy/kioslaverc.h"
#include "platform/systemproxy/system_proxy.h"

namespace platform::systemproxy {
namespace {

std::filesystem::path DefaultKioslavercPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config == '/') return std::filesystem::path(config) / "kioslaverc";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "") / ".config" / "kioslaverc";
}

// Only a bus that is already there: without one GLib would try to launch a bus of its own.
bool SessionBusExists() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ignored;
  return runtime != nullptr && *runtime == '/' &&
         std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored);
}

void AnnounceKioReparse() {
  if (!SessionBusExists()) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  g_dbus_connection_emit_signal(bus, nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler",
                                "reparseSlaveConfiguration", g_variant_new("(s)", ""), nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

class KdeSystemProxy : public SystemProxy {
 public:
  explicit KdeSystemProxy(std::filesystem::path file) : file_(std::move(file)) {}

  std::optional<std::string> Enable(std::uint16_t port,
                                    const std::vector<std::string>& bypass) override {
    return Edit([&](std::string_view content) {
      return EnableInKioslaverc(content, kLoopbackHost, port, bypass);
    });
  }
  std::optional<std::string> Disable() override {
    return Edit([](std::string_view content) { return DisableInKioslaverc(content); });
  }
  std::optional<ProxySetting> Read() override {
    auto content = ReadContent();
    if (!content) return std::nullopt;
    return ReadKioslaverc(*content);
  }

 private:
  // The file's content; empty when there is no file, nullopt when it cannot be read.
  std::optional<std::string> ReadContent() const {
    std::error_code error;
    if (!std::filesystem::exists(file_, error))
      return error ? std::nullopt : std::optional<std::string>("");
    std::ifstream in(file_, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // A kioslaverc that is a link (dotfiles kept elsewhere) stays one: the file it names is
  // replaced, as KConfig itself does, not the link.
  std::filesystem::path WriteTarget() const {
    std::error_code error;
    if (!std::filesystem::is_symlink(file_, error)) return file_;
    const auto target = std::filesystem::weakly_canonical(file_, error);
    return error ? file_ : target;
  }

  template <typename Editor>
  std::optional<std::string> Edit(Editor edit) {
    auto content = ReadContent();
    if (!content) return "cannot read " + file_.string();
    auto edited = edit(*content);
    if (!edited) return "the proxy settings in " + file_.string() + " are locked";
    if (auto error = atomicfile::WriteFileAtomically(WriteTarget(), *edited)) return error;
    AnnounceKioReparse();
    return std::nullopt;
  }

  std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<SystemProxy> MakeKdeSystemProxy(std::optional<std::filesystem::path> file) {
  return std::make_unique<KdeSystemProxy>(file ? *file : DefaultKioslavercPath());
}

}  // namespace platform::systemproxy
