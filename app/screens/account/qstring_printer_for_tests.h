#pragma once
// Failing expectations print texts as text rather than as arrays of UTF-16 units.
#include <QString>
#include <optional>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
