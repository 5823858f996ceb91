// GNOME's proxy setting through GSettings. Every call opens the schema anew and ends with
// g_settings_sync(), so a write has reached the backend (dconf, or the keyfile backend's file)
// before the call returns.
#include <gio/gio.h>

#include "platform/systemproxy/system_proxy.h"

namespace platform::systemproxy {
namespace {

constexpr const char* kGnomeProxySchema = "org.gnome.system.proxy";

// Owns one GObject reference.
struct GObjectRef {
  explicit GObjectRef(gpointer object) : object(object) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (object != nullptr) g_object_unref(object);
  }
  GSettings* settings() const { return G_SETTINGS(object); }
  gpointer object;
};

bool GnomeSchemaInstalled() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kGnomeProxySchema, TRUE);
  if (schema == nullptr) return false;
  g_settings_schema_unref(schema);
  return true;
}

std::optional<std::string> CheckedWrite(bool ok, const char* key) {
  if (ok) return std::nullopt;
  return std::string("cannot write ") + kGnomeProxySchema + " " + key;
}

class GnomeSystemProxy : public SystemProxy {
 public:
  std::optional<std::string> Enable(std::uint16_t port,
                                    const std::vector<std::string>& bypass) override {
    GObjectRef proxy(g_settings_new(kGnomeProxySchema));
    for (const char* child : {"http", "https"}) {
      GObjectRef protocol(g_settings_get_child(proxy.settings(), child));
      if (auto error = CheckedWrite(
              g_settings_set_string(protocol.settings(), "host", kLoopbackHost), "host"))
        return error;
      if (auto error = CheckedWrite(g_settings_set_int(protocol.settings(), "port", port), "port"))
        return error;
    }
    std::vector<const char*> hosts;
    for (const auto& entry : bypass)
      hosts.push_back(entry.c_str());
    hosts.push_back(nullptr);
    if (auto error = CheckedWrite(
            g_settings_set_strv(proxy.settings(), "ignore-hosts", hosts.data()), "ignore-hosts"))
      return error;
    // The mode goes last: programs that follow the setting switch over to a complete one.
    auto result = CheckedWrite(g_settings_set_string(proxy.settings(), "mode", "manual"), "mode");
    g_settings_sync();
    return result;
  }

  std::optional<std::string> Disable() override {
    GObjectRef proxy(g_settings_new(kGnomeProxySchema));
    auto result = CheckedWrite(g_settings_set_string(proxy.settings(), "mode", "none"), "mode");
    g_settings_sync();
    return result;
  }

  std::optional<ProxySetting> Read() override {
    GObjectRef proxy(g_settings_new(kGnomeProxySchema));
    GObjectRef http(g_settings_get_child(proxy.settings(), "http"));
    ProxySetting setting;
    gchar* mode = g_settings_get_string(proxy.settings(), "mode");
    setting.enabled = g_strcmp0(mode, "manual") == 0;
    g_free(mode);
    gchar* host = g_settings_get_string(http.settings(), "host");
    setting.host = host != nullptr ? host : "";
    g_free(host);
    const gint port = g_settings_get_int(http.settings(), "port");
    setting.port = port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
    gchar** hosts = g_settings_get_strv(proxy.settings(), "ignore-hosts");
    for (gchar** entry = hosts; entry != nullptr && *entry != nullptr; ++entry)
      setting.bypass.emplace_back(*entry);
    g_strfreev(hosts);
    return setting;
  }
};

}  // namespace

std::unique_ptr<SystemProxy> MakeGnomeSystemProxy() {
  if (!GnomeSchemaInstalled()) return nullptr;
  return std::make_unique<GnomeSystemProxy>();
}

}  // namespace platform::systemproxy
