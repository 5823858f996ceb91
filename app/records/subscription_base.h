#pragma once

#include <string>

namespace nerovik::records {

// Moves an absolute subscription address onto `subscriptionBase`: the base's scheme and host
// (and port when it names one); the address's user information, path, query and fragment stay.
// The address is trimmed first; an empty address gives the empty text. An empty base, an
// address that does not parse or is relative, or a base without a host leave the trimmed
// address unchanged.
std::string ApplySubscriptionBase(const std::string& address, const std::string& subscriptionBase);

}  // namespace nerovik::records
