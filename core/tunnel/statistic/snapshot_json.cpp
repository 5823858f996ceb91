/*
 * Streams one tracked connection or the whole table into a Writer as JSON text. A table consists
 * of a head, its records and a tail; AppendJSON runs the three in one go, while RecordsText and
 * JoinJSONText split the middle so that slices can be made apart and put together later. Both ways
 * go through the same helpers, which keeps their texts equal.
 */
#include "tunnel/statistic/snapshot_json.h"

#include <boost/uuid/uuid_io.hpp>

#include "common/strfmt/rfc3339.h"
#include "constant/metadata_json.h"

namespace tarsel::tunnel::statistic {

void AppendJSON(common::jsontext::Writer& w, const TrackerInfo& info) {
  w.Raw(R"({"id":)").String(boost::uuids::to_string(info.UUID));
  w.Raw(R"(,"metadata":)");
  if (info.Metadata) {
    constant::AppendJSON(w, *info.Metadata);
  } else {
    w.Null();
  }
  w.Raw(R"(,"upload":)").Int(info.UploadTotal.load());
  w.Raw(R"(,"download":)").Int(info.DownloadTotal.load());
  w.Raw(R"(,"start":)").String(FormatRFC3339Nano(info.Start));
  w.Raw(R"(,"chains":)").Strings(info.Chain);
  w.Raw(R"(,"providerChains":)").Strings(info.ProviderChain);
  w.Raw(R"(,"rule":)").String(info.Rule);
  w.Raw(R"(,"rulePayload":)").String(info.RulePayload);
  w.Raw("}");
}

namespace {

void AppendHead(common::jsontext::Writer& w, const Snapshot& snapshot) {
  w.Raw(R"({"downloadTotal":)").Int(snapshot.DownloadTotal);
  w.Raw(R"(,"uploadTotal":)").Int(snapshot.UploadTotal);
  w.Raw(R"(,"connections":)");
  // An empty table is written as null: the head writes it, the record loop does nothing and the
  // tail leaves out the bracket, so both emptiness checks must stay in step.
  if (snapshot.Connections.empty()) w.Null();
}

void AppendRecords(common::jsontext::Writer& w, const Snapshot& snapshot, size_t begin,
                   size_t end) {
  for (size_t i = begin; i < end; ++i) {
    // The separator follows the record's place in the table, not in the slice: [0,2) gives
    // "[r0,r1" and [2,4) gives ",r2,r3", which join as they are.
    w.Raw(i == 0 ? "[" : ",");
    AppendJSON(w, *snapshot.Connections[i]);
  }
}

void AppendTail(common::jsontext::Writer& w, const Snapshot& snapshot) {
  if (!snapshot.Connections.empty()) w.Raw("]");
  w.Raw(R"(,"memory":)").Uint(snapshot.Memory);
  w.Raw("}");
}

// Room for a record's text: most take 600-700 bytes.
constexpr size_t kRecordRoom = 1024;

}  // namespace

void AppendJSON(common::jsontext::Writer& w, const Snapshot& snapshot) {
  AppendHead(w, snapshot);
  AppendRecords(w, snapshot, 0, snapshot.Connections.size());
  AppendTail(w, snapshot);
}

std::string ToJSONText(const Snapshot& snapshot, common::jsontext::Options options) {
  std::string text;
  text.reserve(kRecordRoom * (snapshot.Connections.size() + 1));
  common::jsontext::Writer w(text, options);
  AppendJSON(w, snapshot);
  return text;
}

std::string RecordsText(const Snapshot& snapshot, size_t begin, size_t end,
                        common::jsontext::Options options) {
  std::string text;
  text.reserve(kRecordRoom * (end - begin));
  common::jsontext::Writer w(text, options);
  AppendRecords(w, snapshot, begin, end);
  return text;
}

std::string JoinJSONText(const Snapshot& snapshot, const std::vector<std::string>& pieces) {
  size_t size = 128;
  for (const std::string& piece : pieces)
    size += piece.size();
  std::string text;
  text.reserve(size);
  // Default options are enough here: head and tail hold fixed keys and numbers, and the pieces
  // were escaped when they were made.
  common::jsontext::Writer w(text);
  AppendHead(w, snapshot);
  for (const std::string& piece : pieces)
    w.Raw(piece);
  AppendTail(w, snapshot);
  return text;
}

}  // namespace tarsel::tunnel::statistic
