#pragma once

#include <QString>

namespace nerovik::helperclient {

// Whether `path` may be run with administrator rights: a regular file owned by root that no one
// else may change, in a directory owned by root that no one else may change (group write counts
// only for root's group), below directories where only root may rename entries (root's sticky
// ones, like /tmp, count). Otherwise anyone who can write there could swap in their own program
// before the elevated start. `reason` says why not.
bool isTrustedForElevation(const QString& path, QString* reason);

}  // namespace nerovik::helperclient
