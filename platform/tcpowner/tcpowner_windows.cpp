#include <iphlpapi.h>
#include <sddl.h>
#include <windows.h>
#include <winsock2.h>
#include <wtsapi32.h>

#include <vector>

#include "platform/tcpowner/tcpowner.h"
#include "platform/wintext/wide_text_windows.h"

namespace platform::tcpowner {
namespace {

// The SID text of the user a token belongs to, empty when it cannot be read.
std::string TokenUser(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<char> buffer(size);
  if (!GetTokenInformation(token, ::TokenUser, buffer.data(), size, &size)) return {};
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
    return {};
  }
  std::string text = wintext::NarrowAscii(sid);
  LocalFree(sid);
  return text;
}

ClientProcess DescribeProcess(DWORD pid) {
  ClientProcess owner;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return owner;
  std::wstring image(32768, L'\0');
  DWORD len = static_cast<DWORD>(image.size());
  if (QueryFullProcessImageNameW(process, 0, image.data(), &len)) {
    image.resize(len);
    owner.executable = image;
  }
  HANDLE token = nullptr;
  if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
    owner.user = TokenUser(token);
    CloseHandle(token);
  }
  CloseHandle(process);
  return owner;
}

class OwnerTableLookup : public TcpOwnerLookup {
 public:
  std::vector<std::vector<ClientProcess>> ClientProcesses(
      std::span<const Ipv4Connection> connections) override {
    std::vector<std::vector<ClientProcess>> owners(connections.size());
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
    for (DWORD row_index = 0; row_index < table->dwNumEntries; ++row_index) {
      const MIB_TCPROW_OWNER_PID& row = table->table[row_index];
      for (std::size_t i = 0; i < connections.size(); ++i) {
        const Ipv4Connection& c = connections[i];
        if (ntohl(row.dwLocalAddr) == c.client.address &&
            ntohs(static_cast<u_short>(row.dwLocalPort)) == c.client.port &&
            ntohl(row.dwRemoteAddr) == c.server.address &&
            ntohs(static_cast<u_short>(row.dwRemotePort)) == c.server.port) {
          ClientProcess owner = DescribeProcess(row.dwOwningPid);
          if (!owner.executable.empty()) owners[i].push_back(std::move(owner));
        }
      }
    }
    return owners;
  }
};

}  // namespace

std::unique_ptr<TcpOwnerLookup> MakeSystemTcpOwnerLookup() {
  return std::make_unique<OwnerTableLookup>();
}

std::string ConsoleSessionUser() {
  DWORD session = WTSGetActiveConsoleSessionId();
  if (session == 0xFFFFFFFF) return {};
  HANDLE token = nullptr;
  if (!WTSQueryUserToken(session, &token)) return {};
  std::string user = TokenUser(token);
  CloseHandle(token);
  return user;
}

}  // namespace platform::tcpowner
