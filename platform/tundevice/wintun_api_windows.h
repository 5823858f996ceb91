#pragma once
// The functions of the Wintun driver's library (wintun.dll), as its public API declares them;
// the library is loaded at run time, so only these types are needed to build.
#include <windows.h>

#include <ifdef.h>

namespace platform::tundevice::wintun {

using AdapterHandle = struct WintunAdapter*;
using SessionHandle = struct WintunSession*;

// The ring of a session: a power of two between 128 KiB and 64 MiB.
constexpr DWORD kRingCapacity = 0x800000;
constexpr DWORD kMaxPacketSize = 0xFFFF;

using CreateAdapterFn = AdapterHandle(WINAPI*)(LPCWSTR name, LPCWSTR tunnel_type,
                                               const GUID* requested_guid);
using OpenAdapterFn = AdapterHandle(WINAPI*)(LPCWSTR name);
using CloseAdapterFn = void(WINAPI*)(AdapterHandle adapter);
using GetAdapterLuidFn = void(WINAPI*)(AdapterHandle adapter, NET_LUID* luid);
using StartSessionFn = SessionHandle(WINAPI*)(AdapterHandle adapter, DWORD capacity);
using EndSessionFn = void(WINAPI*)(SessionHandle session);
using GetReadWaitEventFn = HANDLE(WINAPI*)(SessionHandle session);
// Null with ERROR_NO_MORE_ITEMS when no packet waits, ERROR_HANDLE_EOF once the adapter ends.
using ReceivePacketFn = BYTE*(WINAPI*)(SessionHandle session, DWORD* size);
using ReleaseReceivePacketFn = void(WINAPI*)(SessionHandle session, const BYTE* packet);
// Null with ERROR_BUFFER_OVERFLOW when the ring is full.
using AllocateSendPacketFn = BYTE*(WINAPI*)(SessionHandle session, DWORD size);
using SendPacketFn = void(WINAPI*)(SessionHandle session, const BYTE* packet);

struct Api {
  CreateAdapterFn CreateAdapter = nullptr;
  OpenAdapterFn OpenAdapter = nullptr;
  CloseAdapterFn CloseAdapter = nullptr;
  GetAdapterLuidFn GetAdapterLUID = nullptr;
  StartSessionFn StartSession = nullptr;
  EndSessionFn EndSession = nullptr;
  GetReadWaitEventFn GetReadWaitEvent = nullptr;
  ReceivePacketFn ReceivePacket = nullptr;
  ReleaseReceivePacketFn ReleaseReceivePacket = nullptr;
  AllocateSendPacketFn AllocateSendPacket = nullptr;
  SendPacketFn SendPacket = nullptr;
};

}  // namespace platform::tundevice::wintun
