/*
 * Holds the streamed JSON to the text that nlohmann's document gives for the same snapshot, once
 * HTML-escaped with invalid UTF-8 replaced and once in the strict form that throws on it. A second
 * test cuts the table into three pieces at every pair of places and expects the joined text to
 * equal the whole. Both draw on Records(), whose four entries bring the edge cases.
 */
#include "tunnel/statistic/snapshot_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/jsontext/writer.h"

namespace tarsel::tunnel::statistic {
namespace {

using boost::asio::ip::make_address;

TrackerInfoPtr NewInfo(std::shared_ptr<constant::Metadata> metadata) {
  auto info = std::make_shared<TrackerInfo>();
  info->UUID = common::utils::NewUUIDV4();
  info->Metadata = std::move(metadata);
  // A fixed time with all nine fractional digits in use, so that dropped or rounded nanoseconds
  // show up.
  info->Start =
      std::chrono::system_clock::time_point{std::chrono::nanoseconds(1700000000123456789)};
  return info;
}

// The records the table holds: every field kind set, left empty, or holding text that JSON must
// escape.
std::vector<TrackerInfoPtr> Records() {
  std::vector<TrackerInfoPtr> out;

  auto full = std::make_shared<constant::Metadata>();
  full->NetWork = constant::UDP;
  full->Type = constant::TUN;
  full->SrcIP = make_address("10.0.0.2");
  full->DstIP = make_address("2001:db8::1");
  full->InIP = make_address("::ffff:127.0.0.1");
  full->SrcPort = 65535;
  full->DstPort = 53;
  full->InPort = 7890;
  full->SrcGeoIP = std::make_shared<std::vector<std::string>>();
  full->DstGeoIP = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"US", "CN"});
  full->SrcIPASN = "AS13335 Cloudflare, Inc.";
  full->InName = "tun-in";
  full->InUser = "user";
  full->Host = "example.com";
  full->DNSMode = constant::DNSFakeIP;
  // The largest 32-bit unsigned value, which would come out negative if it passed through a signed
  // 32-bit type.
  full->Uid = 4294967295u;
  full->Process = "firefox";
  full->ProcessPath = "C:\\Program Files\\Mozilla Firefox\\firefox.exe";
  full->SpecialProxy = "proxy \"A\"";
  full->RemoteDst = "93.184.216.34";
  full->DSCP = 46;
  full->SniffHost = "www.example.com";
  auto info = NewInfo(full);
  info->UploadTotal = 1;
  // Beyond what a double holds exactly, so the number has to be written as an integer.
  info->DownloadTotal = INT64_MAX;
  info->Chain = constant::Chain{"DIRECT", "Group <1> & co"};
  // The empty first name has to keep its place in the array.
  info->ProviderChain = constant::Chain{"", "provider"};
  info->Rule = "DomainSuffix";
  info->RulePayload = "example.com";
  out.push_back(info);

  out.push_back(NewInfo(std::make_shared<constant::Metadata>()));  // every field empty
  out.push_back(NewInfo(nullptr));                                 // no metadata

  auto odd = std::make_shared<constant::Metadata>();
  odd->Host = "caf\xc3\xa9.example";        // UTF-8
  odd->Process = "bad \xff name\n\t<tab>";  // invalid UTF-8 and controls
  // The length is given because a plain C string would end at the embedded NUL and lose "byte".
  odd->InName = std::string("nul\0byte", 8);
  auto odd_info = NewInfo(odd);
  odd_info->UploadTotal = -3;
  odd_info->Start = std::chrono::system_clock::time_point{std::chrono::seconds(1700000000)};
  out.push_back(odd_info);
  return out;
}

TEST(SnapshotJSON, WritesTheSameTextAsTheDocument) {
  const std::vector<TrackerInfoPtr> records = Records();
  struct Case {
    const char* name;
    Snapshot snapshot;
  } cases[] = {
      {"empty table",
       Snapshot{.DownloadTotal = 0, .UploadTotal = 0, .Connections = {}, .Memory = 0}},
      {"one record",
       Snapshot{
           .DownloadTotal = 5, .UploadTotal = 7, .Connections = {records[0]}, .Memory = 123456789}},
      {"every record", Snapshot{.DownloadTotal = -1,
                                .UploadTotal = INT64_MAX,
                                .Connections = records,
                                .Memory = UINT64_MAX}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::ordered_json document;
    to_json(document, c.snapshot);

    std::string controller;
    // This form replaces invalid bytes and escapes HTML characters, so the document is dumped with
    // the replace handler and then escaped as a whole.
    common::jsontext::Writer html(controller, {.escape_html = true, .replace_invalid_utf8 = true});
    AppendJSON(html, c.snapshot);
    EXPECT_EQ(controller, common::jsontext::EscapeHTML(document.dump(
                              -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));

    // The bridge's form is strict: invalid UTF-8 fails as the document's dump does.
    std::string bridge;
    common::jsontext::Writer strict(bridge);
    // The case with all four records is the one that includes the invalid bytes of the last
    // record, so both writers must throw there; the smaller cases must match exactly.
    if (c.snapshot.Connections.size() > 3) {
      EXPECT_THROW(document.dump(), nlohmann::json::type_error);
      EXPECT_THROW(AppendJSON(strict, c.snapshot), nlohmann::json::type_error);
    } else {
      AppendJSON(strict, c.snapshot);
      EXPECT_EQ(bridge, document.dump());
    }
  }
}

// The table written in pieces and joined is the whole text, wherever the pieces are cut (an
// empty piece included).
TEST(SnapshotJSON, PiecesJoinIntoTheWholeText) {
  const common::jsontext::Options options{.escape_html = true, .replace_invalid_utf8 = true};
  const Snapshot snapshot{
      .DownloadTotal = 9, .UploadTotal = 4, .Connections = Records(), .Memory = 77};
  const size_t n = snapshot.Connections.size();
  const std::string whole = ToJSONText(snapshot, options);
  // With four records these loops try 15 pairs of cuts. At 0 and 0 the first two pieces are empty
  // and the third carries the opening bracket; at 4 and 4 the last two are empty.
  for (size_t cut = 0; cut <= n; ++cut) {
    for (size_t second = cut; second <= n; ++second) {
      const std::vector<std::string> pieces = {RecordsText(snapshot, 0, cut, options),
                                               RecordsText(snapshot, cut, second, options),
                                               RecordsText(snapshot, second, n, options)};
      EXPECT_EQ(JoinJSONText(snapshot, pieces), whole) << cut << " " << second;
    }
  }
  // Without records the join still has to give null for the connections, the one piece adding
  // nothing.
  const Snapshot empty{.DownloadTotal = 1, .UploadTotal = 2, .Connections = {}, .Memory = 3};
  EXPECT_EQ(JoinJSONText(empty, {RecordsText(empty, 0, 0, options)}), ToJSONText(empty, options));
}

}  // namespace
}  // namespace tarsel::tunnel::statistic
