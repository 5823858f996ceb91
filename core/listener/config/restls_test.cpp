// The "res-tls" block: read whole, its required keys named when missing, its password kept
// out of the listener's settings text.
#include "listener/config/restls.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/structure/value.h"

namespace tarsel::listener::config {
namespace {

Error DecodeResTLS(const std::string& json, ResTLS* out) {
  auto value = common::structure::FromJSON(json);
  EXPECT_TRUE(value.ok()) << json;
  common::structure::DecoderOptions options;
  options.TagKey = "inbound";
  // As the configuration readers decode: integers by their value.
  options.IntegersByValue = true;
  return common::structure::Decoder(options).Decode(*value, out);
}

TEST(ResTLSRecord, ReadWholeOrNamedByWhatItLacks) {
  struct Case {
    const char* json;
    const char* want_error;  // empty: read
  } cases[] = {
      {R"({"enable":true,"dest":"site.test:443","password":"p","restls-script":"100?50",)"
       R"("min-record-len":64,"rate-limit":8000000,"proxy":"up"})",
       ""},
      {R"({"enable":true})", "'' has unset fields: dest, password"},
      {R"({"dest":"site.test:443","password":"p"})", "'' has unset fields: enable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    ResTLS record;
    const Error err = DecodeResTLS(c.json, &record);
    if (*c.want_error) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.text(), c.want_error);
      continue;
    }
    ASSERT_FALSE(err) << err.text();
    EXPECT_TRUE(record.Enable);
    EXPECT_EQ(record.Dest, "site.test:443");
    EXPECT_EQ(record.RestlsScript, "100?50");
    EXPECT_EQ(record.MinRecordLen, 64);
    EXPECT_EQ(record.RateLimit, 8000000u);
    EXPECT_EQ(record.Proxy, "up");
    const std::string shown = nlohmann::ordered_json(record).dump();
    EXPECT_EQ(shown.find("\"p\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("site.test:443"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace tarsel::listener::config
