#pragma once
// What the controller shows in place of a secret of the running settings (a listener's
// password, UUID, token or inline private key), and how a value it showed is read back: a
// client that writes the shown settings back unchanged keeps the real secrets.
#include <string>
#include <string_view>

namespace tarsel::hub::route {

inline constexpr std::string_view kMasked = "******";

// "ss-config" and "vmess-config" texts, "scheme://name:secret@host:port": the part after the
// name's colon masked (the whole user information when it has no colon). A text that does not
// read as a URL is masked whole.
std::string MaskURLSecret(std::string_view text);

// The text a client sent for a setting shown as MaskURLSecret(`current`): `current` itself when
// the client sent exactly what it was shown, else what it sent.
std::string UnmaskURLSecret(const std::string& sent, const std::string& current);

// A certificate's private key or ECH keys given inline (PEM) is a secret; a file path is not.
std::string MaskInlineKey(const std::string& key);

}  // namespace tarsel::hub::route
