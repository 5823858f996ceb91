#pragma once
// The connection-list JSON form of a Metadata written straight into JSON text, for tables
// too large to build as a document first. The same keys, order and values as to_json.
#include "common/jsontext/writer.h"
#include "constant/metadata.h"

namespace tarsel::constant {

void AppendJSON(common::jsontext::Writer& w, const Metadata& m);

}  // namespace tarsel::constant
