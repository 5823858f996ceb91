#pragma once
// How the tunnel's log lines print a connection's network and its whole record.
#include <string>

#include "constant/metadata.h"

namespace tarsel::tunnel {

// "TCP", "UDP", ...: the network in upper case.
std::string NetText(const constant::Metadata& m);
// The record with its type name and every field, as the "not valid" warnings print it.
std::string MetadataSyntax(const constant::Metadata& m);

}  // namespace tarsel::tunnel
