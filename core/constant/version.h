#pragma once
// The engine's version text and the build facts its release packages are named after.
#include <string_view>

namespace tarsel::constant {

inline constexpr std::string_view kVersion = "1.10.0";

#if defined(_WIN32)
inline constexpr std::string_view kBuildOS = "windows";
#else
inline constexpr std::string_view kBuildOS = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kBuildArch = "amd64";
// The x86-64 instruction-set level the compiler was allowed to use.
#if defined(__AVX512F__)
inline constexpr std::string_view kBuildArchLevel = "v4";
#elif defined(__AVX2__)
inline constexpr std::string_view kBuildArchLevel = "v3";
#elif defined(__SSE4_2__)
inline constexpr std::string_view kBuildArchLevel = "v2";
#else
inline constexpr std::string_view kBuildArchLevel = "v1";
#endif
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kBuildArch = "arm64";
inline constexpr std::string_view kBuildArchLevel = "";
#else
inline constexpr std::string_view kBuildArch = "unknown";
inline constexpr std::string_view kBuildArchLevel = "";
#endif

}  // namespace tarsel::constant
