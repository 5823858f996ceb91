// The owner's event stream as the realm server writes it, cut into pieces anywhere: every
// cut gives the same events; comments, other fields and line ends in CRLF do no harm.
#include <gtest/gtest.h>

#include "transport/hysteria2/realm/event_stream.h"

namespace tarsel::transport::hysteria2::realm {
namespace {

std::vector<std::string> Seen(EventStreamParser& p, std::string_view bytes) {
  std::vector<std::string> out;
  for (const auto& e : p.Feed(bytes))
    out.push_back(e.kind + "|" + e.data);
  return out;
}

TEST(RealmEventStream, EveryCutGivesTheSameEvents) {
  const std::string stream =
      "event: heartbeat_ack\ndata: {\"ttl\":60}\n\n"
      "event: punch\ndata: {\"addresses\":[\"203.0.113.9:4000\"],\"nonce\":\"aa\",\"obfs\":\"bb\"}"
      "\n\n";
  const std::vector<std::string> want = {
      "heartbeat_ack|{\"ttl\":60}",
      "punch|{\"addresses\":[\"203.0.113.9:4000\"],\"nonce\":\"aa\",\"obfs\":\"bb\"}"};
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    EventStreamParser p;
    auto got = Seen(p, std::string_view(stream).substr(0, cut));
    auto rest = Seen(p, std::string_view(stream).substr(cut));
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, want) << "cut at " << cut;
  }
}

TEST(RealmEventStream, OtherShapesOfTheFormat) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> want;
  } cases[] = {
      {"CRLF line ends", "event: punch\r\ndata: x\r\n\r\n", {"punch|x"}},
      {"no blank after the colon", "event:punch\ndata:x\n\n", {"punch|x"}},
      {"data over two lines", "event: e\ndata: a\ndata: b\n\n", {"e|a\nb"}},
      {"comments and ids are skipped", ": keep-alive\nid: 7\nevent: e\ndata: d\n\n", {"e|d"}},
      {"an event without data is none", "event: e\n\n", {}},
      {"an event not yet ended is held back", "event: e\ndata: d\n", {}},
  };
  for (const auto& c : cases) {
    EventStreamParser p;
    EXPECT_EQ(Seen(p, c.bytes), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tarsel::transport::hysteria2::realm
