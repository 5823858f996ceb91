#include <iphlpapi.h>
#include <windows.h>
#include <winsock2.h>

#include <vector>

#include "platform/tcpowner/tcpowner.h"

namespace platform::tcpowner {
namespace {

class OwnerTableLookup : public TcpOwnerLookup {
 public:
  std::vector<std::filesystem::path> ClientExecutables(Ipv4Endpoint client,
                                                       Ipv4Endpoint server) override {
    std::vector<std::filesystem::path> owners;
    ULONG size = 0;
    std::vector<char> buffer;
    DWORD r = ERROR_INSUFFICIENT_BUFFER;
    for (int attempt = 0; attempt < 4 && r == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
      buffer.resize(size);
      r = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                              TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (r != NO_ERROR) return owners;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = table->table[i];
      if (ntohl(row.dwLocalAddr) != client.address ||
          ntohs(static_cast<u_short>(row.dwLocalPort)) != client.port ||
          ntohl(row.dwRemoteAddr) != server.address ||
          ntohs(static_cast<u_short>(row.dwRemotePort)) != server.port) {
        continue;
      }
      HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, row.dwOwningPid);
      if (process == nullptr) continue;
      std::wstring image(32768, L'\0');
      DWORD len = static_cast<DWORD>(image.size());
      if (QueryFullProcessImageNameW(process, 0, image.data(), &len)) {
        image.resize(len);
        owners.emplace_back(image);
      }
      CloseHandle(process);
    }
    return owners;
  }
};

}  // namespace

std::unique_ptr<TcpOwnerLookup> MakeSystemTcpOwnerLookup() {
  return std::make_unique<OwnerTableLookup>();
}

}  // namespace platform::tcpowner
