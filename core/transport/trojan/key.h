#pragma once
// The Trojan password key: what a client sends first and what a server looks users up by.
#include <string>
#include <string_view>

namespace tarsel::transport::trojan {

// The length of a key: SHA-224 in hexadecimal.
inline constexpr size_t kKeyLength = 56;

// The lowercase hexadecimal SHA-224 digest of the password's bytes.
std::string Key(std::string_view password);

}  // namespace tarsel::transport::trojan
