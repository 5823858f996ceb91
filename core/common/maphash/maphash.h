#pragma once
// Seeded 64-bit hashing for in-memory hash tables.
//
// Each table draws its own random seed, so the placement of keys differs between tables and
// cannot be steered from outside. Hashes are never stored, written or sent.
#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarsel::common::maphash {

struct Seed {
  uint64_t s = 0;
};

// A new random seed, never 0.
Seed MakeSeed();

namespace detail {

// Folds the 128-bit product of x and m into 64 bits: a cheap, well-spread mixing step.
inline uint64_t Fold(uint64_t x, uint64_t m) {
  const unsigned __int128 p = static_cast<unsigned __int128>(x) * m;
  return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
}

inline constexpr uint64_t kMulA = 0x2d358dccaa6c78a5ULL;
inline constexpr uint64_t kMulB = 0x8bb84b93962eacc9ULL;

uint64_t HashBytes(uint64_t seed, const void* data, size_t len);

}  // namespace detail

// The seeded hash of a 64-bit number; used by the map for integer keys.
inline uint64_t HashUint64(uint64_t v, Seed seed) {
  return detail::Fold(detail::Fold(v ^ seed.s, detail::kMulA), detail::kMulB);
}

// Seeded hash of text, by its bytes.
inline uint64_t Comparable(Seed seed, std::string_view text) {
  return detail::HashBytes(seed.s, text.data(), text.size());
}
inline uint64_t Comparable(Seed seed, const std::string& text) {
  return Comparable(seed, std::string_view(text));
}

// Seeded hash of an integer or enumeration, by its value.
template <class T>
requires std::is_integral_v<T> || std::is_enum_v<T> uint64_t Comparable(Seed seed, T value) {
  return HashUint64(static_cast<uint64_t>(value), seed);
}

// Any other comparable value with a std::hash specialisation: its std::hash, mixed with the
// seed (std::hash alone is unseeded and often the identity).
template <class T>
requires(!std::is_integral_v<T> && !std::is_enum_v<T> &&
         !std::is_convertible_v<const T&, std::string_view>) &&
    requires(const T& v) {
  { std::hash<T>{}(v) } -> std::convertible_to<size_t>;
}
uint64_t Comparable(Seed seed, const T& value) {
  return HashUint64(static_cast<uint64_t>(std::hash<T>{}(value)), seed);
}

}  // namespace tarsel::common::maphash
