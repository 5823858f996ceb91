#pragma once
// The connection table written straight into JSON text: the same keys, order and values as
// to_json, without building a document of thousands of records first.
#include <string>
#include <vector>

#include "common/jsontext/writer.h"
#include "tunnel/statistic/snapshot.h"

namespace tarsel::tunnel::statistic {

void AppendJSON(common::jsontext::Writer& w, const TrackerInfo& info);
void AppendJSON(common::jsontext::Writer& w, const Snapshot& snapshot);
// The whole table as text, with room for it reserved first: growing a text of megabytes step by
// step copies it over and over into freshly mapped pages.
std::string ToJSONText(const Snapshot& snapshot, common::jsontext::Options options = {});

// The same text written in pieces, for tables large enough to write on several threads: the
// records [begin, end) each after its separator, and the table around all its pieces in order.
std::string RecordsText(const Snapshot& snapshot, size_t begin, size_t end,
                        common::jsontext::Options options = {});
std::string JoinJSONText(const Snapshot& snapshot, const std::vector<std::string>& pieces);

}  // namespace tarsel::tunnel::statistic
