#pragma once

#include <QByteArray>
#include <QString>

namespace nerovik::storage {

// Writes `data` to `path` + ".tmp", flushes it to the disk, then renames it over `path`, so a
// crash at any moment leaves either the old file or the new one, never a part of it.
// Throws std::runtime_error naming the step that failed.
void writeFileAtomically(const QString& path, const QByteArray& data);

}  // namespace nerovik::storage
