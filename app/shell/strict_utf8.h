#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace nerovik::shell {

// The text of `bytes` when they are well-formed UTF-8; none otherwise. Qt's own readers replace
// malformed UTF-8 instead of failing, so signed or encoded JSON is checked with this first.
std::optional<QString> strictUtf8(const QByteArray& bytes);

}  // namespace nerovik::shell
