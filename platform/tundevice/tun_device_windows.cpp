// Windows: a Wintun adapter. The driver's library is loaded from the program's own directory
// or the system directory (never from the working directory); the adapter is created with the
// device name, the tunnel type "Oskel" and an identifier derived from the name, or an existing
// adapter of that name is opened. Packets pass through one Wintun session's rings.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/tundevice/tun_device.h"
#include "platform/tundevice/wintun_api_windows.h"
#include "platform/wintext/system_error_text_windows.h"
#include "platform/wintext/wide_text_windows.h"

namespace platform::tundevice {

namespace {

constexpr wchar_t kTunnelType[] = L"Oskel";

std::function<OpenResult(const DeviceSettings&)>& Opener() {
  static std::function<OpenResult(const DeviceSettings&)> opener;
  return opener;
}

// The same name always gives the same adapter identifier, so that Windows keeps the adapter's
// network profile across runs (two FNV-1a hashes of the name, marked as a name-based GUID).
GUID GuidForName(const std::string& name) {
  uint64_t halves[2] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
  for (auto& h : halves) {
    for (unsigned char c : name) {
      h ^= c;
      h *= 0x100000001b3ull;
    }
  }
  GUID guid;
  std::memcpy(&guid, halves, sizeof(guid));
  guid.Data3 = static_cast<uint16_t>((guid.Data3 & 0x0fff) | 0x5000);
  guid.Data4[0] = static_cast<uint8_t>((guid.Data4[0] & 0x3f) | 0x80);
  return guid;
}

// Loaded once for the process; an error text when the library or a function is missing.
const wintun::Api* LoadWintun(std::string& error) {
  static std::once_flag once;
  static wintun::Api api;
  static std::string load_error;
  std::call_once(once, [] {
    HMODULE library = LoadLibraryExW(
        L"wintun.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) {
      load_error = "load wintun.dll: " + wintext::SystemErrorText(GetLastError(), "\r\n.");
      return;
    }
    bool complete = true;
    const auto resolve = [&](auto& slot, const char* symbol) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
          reinterpret_cast<void*>(GetProcAddress(library, symbol)));
      if (slot == nullptr) complete = false;
    };
    resolve(api.CreateAdapter, "WintunCreateAdapter");
    resolve(api.OpenAdapter, "WintunOpenAdapter");
    resolve(api.CloseAdapter, "WintunCloseAdapter");
    resolve(api.GetAdapterLUID, "WintunGetAdapterLUID");
    resolve(api.StartSession, "WintunStartSession");
    resolve(api.EndSession, "WintunEndSession");
    resolve(api.GetReadWaitEvent, "WintunGetReadWaitEvent");
    resolve(api.ReceivePacket, "WintunReceivePacket");
    resolve(api.ReleaseReceivePacket, "WintunReleaseReceivePacket");
    resolve(api.AllocateSendPacket, "WintunAllocateSendPacket");
    resolve(api.SendPacket, "WintunSendPacket");
    if (!complete) {
      load_error = "wintun.dll lacks functions of the Wintun API";
      FreeLibrary(library);
    }
  });
  error = load_error;
  return load_error.empty() ? &api : nullptr;
}

// The MTU of one family of the adapter; IPv6 needs at least 1280.
std::string SetMtu(const NET_LUID& luid, ADDRESS_FAMILY family, uint32_t mtu) {
  MIB_IPINTERFACE_ROW row;
  InitializeIpInterfaceEntry(&row);
  row.Family = family;
  row.InterfaceLuid = luid;
  if (DWORD e = GetIpInterfaceEntry(&row); e != NO_ERROR) {
    // No IPv6 on this machine or adapter: nothing to set.
    if (family == AF_INET6 && e == ERROR_NOT_FOUND) return {};
    return "get interface: " + wintext::SystemErrorText(e, "\r\n.");
  }
  row.NlMtu = mtu;
  if (family == AF_INET) row.SitePrefixLength = 0;  // must be 0 for IPv4 when set
  if (DWORD e = SetIpInterfaceEntry(&row); e != NO_ERROR)
    return "set mtu: " + wintext::SystemErrorText(e, "\r\n.");
  return {};
}

class WintunDevice final : public Device {
 public:
  WintunDevice(const wintun::Api& api, std::string name, wintun::AdapterHandle adapter,
               wintun::SessionHandle session)
      : api_(api), name_(std::move(name)), adapter_(adapter), session_(session) {}
  ~WintunDevice() override { Close(); }

  const std::string& Name() const override { return name_; }
  // Wintun has no descriptor: readers wait on the session's read event instead.
  int Handle() const override { return -1; }
  bool WaitReadable(std::chrono::milliseconds timeout) override {
    if (session_ == nullptr) return false;
    return WaitForSingleObject(api_.GetReadWaitEvent(session_),
                               static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
  }

  long ReadPacket(std::span<uint8_t> out) override {
    if (session_ == nullptr) return Fail(EBADF);
    DWORD size = 0;
    BYTE* packet = api_.ReceivePacket(session_, &size);
    if (packet == nullptr) return GetLastError() == ERROR_NO_MORE_ITEMS ? 0 : Fail(EIO);
    long result = static_cast<long>(size);
    if (size > out.size())
      result = Fail(EMSGSIZE);
    else
      std::memcpy(out.data(), packet, size);
    api_.ReleaseReceivePacket(session_, packet);
    return result;
  }

  long WritePacket(std::span<const uint8_t> packet) override {
    if (session_ == nullptr) return Fail(EBADF);
    if (packet.size() > wintun::kMaxPacketSize) return Fail(EMSGSIZE);
    BYTE* slot = api_.AllocateSendPacket(session_, static_cast<DWORD>(packet.size()));
    if (slot == nullptr) return Fail(GetLastError() == ERROR_BUFFER_OVERFLOW ? EAGAIN : EIO);
    std::memcpy(slot, packet.data(), packet.size());
    api_.SendPacket(session_, slot);
    return static_cast<long>(packet.size());
  }

  // An adapter this process created is removed when it is closed.
  void Close() override {
    if (session_ != nullptr) api_.EndSession(session_);
    session_ = nullptr;
    if (adapter_ != nullptr) api_.CloseAdapter(adapter_);
    adapter_ = nullptr;
  }

 private:
  static long Fail(int code) {
    errno = code;
    return -1;
  }

  const wintun::Api& api_;
  std::string name_;
  wintun::AdapterHandle adapter_;
  wintun::SessionHandle session_;
};

OpenResult OpenWintun(const DeviceSettings& settings) {
  std::string error;
  const wintun::Api* api = LoadWintun(error);
  if (api == nullptr) return {nullptr, error};
  const std::wstring name = wintext::WidenUtf8(settings.name);
  const GUID guid = GuidForName(settings.name);
  wintun::AdapterHandle adapter = api->CreateAdapter(name.c_str(), kTunnelType, &guid);
  if (adapter == nullptr) {
    const std::string create_error = wintext::SystemErrorText(GetLastError(), "\r\n.");
    adapter = api->OpenAdapter(name.c_str());
    if (adapter == nullptr)
      return {nullptr, "create adapter: " + create_error + "; open existing adapter: " +
                           wintext::SystemErrorText(GetLastError(), "\r\n.")};
  }
  NET_LUID luid;
  api->GetAdapterLUID(adapter, &luid);
  for (ADDRESS_FAMILY family :
       {static_cast<ADDRESS_FAMILY>(AF_INET), static_cast<ADDRESS_FAMILY>(AF_INET6)}) {
    if (family == AF_INET6 && settings.mtu < 1280) continue;
    if (std::string e = SetMtu(luid, family, settings.mtu); !e.empty()) {
      api->CloseAdapter(adapter);
      return {nullptr, e};
    }
  }
  wintun::SessionHandle session = api->StartSession(adapter, wintun::kRingCapacity);
  if (session == nullptr) {
    const std::string e = "start session: " + wintext::SystemErrorText(GetLastError(), "\r\n.");
    api->CloseAdapter(adapter);
    return {nullptr, e};
  }
  return {std::make_unique<WintunDevice>(*api, settings.name, adapter, session), {}};
}

}  // namespace

OpenResult OpenDevice(const DeviceSettings& settings) {
  if (Opener()) return Opener()(settings);
  if (settings.file_descriptor != 0) return {nullptr, "invalid argument"};
  // Segmentation offload is a virtio-net feature of the Linux device; Wintun passes plain
  // packets.
  return OpenWintun(settings);
}

void SetOpenerForTest(std::function<OpenResult(const DeviceSettings&)> opener) {
  Opener() = std::move(opener);
}

// Wintun has no offloads to refuse.
void SetOffloadRefusalForTest(unsigned) {}

}  // namespace platform::tundevice
