#pragma once
// Panel HTML is shown by Qt's rich-text renderer, which fetches pictures by itself and follows
// any address. The sanitizer keeps only the tags the panel's texts use and the attributes that
// carry no address but an http(s) one; pictures are sent to the guarded picture provider.
#include <QString>

namespace nerovik::account {

// Allowed tags are rewritten with their class, alt, http(s) href and src (the latter as a
// provider source); other tags, comments and attributes are dropped, their text kept. A "<" that
// starts no tag is written as "&lt;". A picture without an allowed source is dropped.
QString sanitizeHtml(const QString& html);

}  // namespace nerovik::account
