#pragma once
// The connection table written straight into JSON text: the same keys, order and values as
// to_json, without building a document of thousands of records first.
#include "common/jsontext/writer.h"
#include "tunnel/statistic/snapshot.h"

namespace tarsel::tunnel::statistic {

void AppendJSON(common::jsontext::Writer& w, const TrackerInfo& info);
void AppendJSON(common::jsontext::Writer& w, const Snapshot& snapshot);

}  // namespace tarsel::tunnel::statistic
