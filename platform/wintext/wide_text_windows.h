#pragma once
// Text between the app's UTF-8 and the UTF-16 of the Win32 "W" functions, for the Windows
// backends. Include it after the Windows headers a backend needs in its own order.
#include <windows.h>

#include <string>
#include <string_view>

namespace platform::wintext {

// `text` as UTF-16; an invalid sequence becomes U+FFFD, as MultiByteToWideChar does.
inline std::wstring WidenUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// `text` as UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string NarrowUtf16(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// A zero-terminated UTF-16 text as UTF-8; "" for none.
inline std::string NarrowUtf16(const wchar_t* text) {
  return text == nullptr ? std::string() : NarrowUtf16(std::wstring_view(text));
}

// A zero-terminated text of ASCII (a SID, a proxy address), every other character as "?".
inline std::string NarrowAscii(const wchar_t* text) {
  std::string out;
  for (; *text != L'\0'; ++text)
    out.push_back(*text < 128 ? static_cast<char>(*text) : '?');
  return out;
}

}  // namespace platform::wintext
