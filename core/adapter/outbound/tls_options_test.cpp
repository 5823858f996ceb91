// The TLS option records of outbounds: what each accepts, yields and refuses, read through the
// proxy entry decoder as the adapters read them.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/camouflage_options.h"
#include "adapter/outbound/ech_option.h"
#include "adapter/outbound/reality_option.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"

namespace tarsel::adapter::outbound {
namespace {

using common::structure::Value;

template <class T>
Error DecodeJson(std::string_view json, T& out) {
  auto v = common::structure::FromJSON(json);
  if (!v) return v.error();
  return ProxyDecoder().Decode(*v, &out);
}

// A 43-character URL-safe key: the bytes 0 to 31.
const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

TEST(RealityOptionsTest, ParseGivesKeyShortIdAndTexts) {
  struct Case {
    std::string short_id;
    std::array<uint8_t, 8> id;
    const char* error;
  };
  const Case cases[] = {
      {"", {}, nullptr},
      {"0123", {0x01, 0x23}, nullptr},
      {"0123456789abcdef", {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, nullptr},
      {"0123456789ABCDEF", {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, nullptr},
      {"012", {}, "invalid REALITY short ID"},
      {"zz", {}, "invalid REALITY short ID"},
      {"0123456789abcdef0", {}, "invalid REALITY short ID"},
      {"0123456789abcdef01", {}, "invalid REALITY short id"},
      {"0123456789abcdef0123", {}, "invalid REALITY short id"},
  };
  for (const auto& c : cases) {
    RealityOptions o;
    ASSERT_FALSE(DecodeJson(R"({"public-key":")" + std::string(kKey) + R"(","short-id":")" +
                                c.short_id + R"(","support-x25519mlkem768":true})",
                            o));
    auto r = o.Parse();
    if (c.error) {
      ASSERT_FALSE(r) << c.short_id;
      EXPECT_EQ(r.error().text(), c.error) << c.short_id;
      continue;
    }
    ASSERT_TRUE(r) << c.short_id << ": " << r.error().text();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->ShortID, c.id) << c.short_id;
    EXPECT_EQ((*r)->PublicKey[0], 0);
    EXPECT_EQ((*r)->PublicKey[31], 31);
    EXPECT_TRUE((*r)->SupportX25519MLKEM768);
  }
}

TEST(RealityOptionsTest, KeyMustBe32BytesOfUrlBase64AndIsRequired) {
  for (std::string key : {std::string(kKey) + "=", std::string(kKey).substr(0, 42),
                          std::string(kKey) + "AA", std::string("+/") + (kKey + 2)}) {
    RealityOptions o;
    o.PublicKey = key;
    auto r = o.Parse();
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().text(), "invalid REALITY public key") << key;
  }
  RealityOptions none;
  auto r = none.Parse();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  // "public-key" has no omitempty: a map without it is refused by the decoder.
  RealityOptions o;
  EXPECT_EQ(DecodeJson(R"({"short-id":"01"})", o).text(), "'' has unset fields: public-key");
}

TEST(ECHOptionsTest, ParseDecodesTheListOnlyWhenEnabled) {
  ECHOptions off;
  ASSERT_FALSE(DecodeJson(R"({"enable":false,"config":"not base64!"})", off));
  auto none = off.Parse();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);

  ECHOptions bad;
  ASSERT_FALSE(DecodeJson(R"({"enable":true,"config":"AAE!"})", bad));
  auto failed = bad.Parse();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(),
            "base64 decode ech config string failed: illegal base64 data at input byte 3");

  ECHOptions fixed;
  ASSERT_FALSE(DecodeJson(R"({"enable":true,"config":"AAP+DQA="})", fixed));
  auto config = fixed.Parse();
  ASSERT_TRUE(config);
  ASSERT_NE(*config, nullptr);
  boost::asio::io_context ioc;
  auto list = common::net::conn::RunTask(
      ioc, (*config)->GetEncryptedClientHelloConfigList(nullptr, "example.com"));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<uint8_t>{0x00, 0x03, 0xfe, 0x0d, 0x00}));
}

TEST(CamouflageOptionsTest, RecordsYieldOrRefuse) {
  ShadowTLSOptions v3;
  ASSERT_FALSE(DecodeJson(R"({"version":3})", v3));
  auto tls3 = v3.Parse();
  ASSERT_TRUE(tls3 && tls3->has_value());
  EXPECT_EQ((*tls3)->Version, 3);
  EXPECT_EQ((*tls3)->Password, "");
  ShadowTLSOptions password_only{"secret", 0};
  auto tls2 = password_only.Parse();
  ASSERT_TRUE(tls2 && tls2->has_value());
  EXPECT_EQ((*tls2)->Version, 2);
  for (int version : {4, -1}) {
    ShadowTLSOptions o{"", version};
    auto r = o.Parse();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "shadow-tls: unknown protocol version: " + std::to_string(version));
  }
  auto no_shadow = ShadowTLSOptions{}.Parse();
  ASSERT_TRUE(no_shadow);
  EXPECT_FALSE(no_shadow->has_value());

  JLSOptions only_password;
  EXPECT_EQ(DecodeJson(R"({"password":"p"})", only_password).text(),
            "'' has unset fields: username");
  JLSOptions empty_user;
  ASSERT_FALSE(DecodeJson(R"({"username":"","password":"p"})", empty_user));
  EXPECT_EQ(empty_user.Parse().error().text(), "jls: username is required");
  EXPECT_EQ((JLSOptions{"u", ""}.Parse().error().text()), "jls: password is required");
  auto jls = JLSOptions{"u", "p"}.Parse();
  ASSERT_TRUE(jls && jls->has_value());
  EXPECT_EQ((*jls)->UserName, "u");

  RestlsOptions restls;
  ASSERT_FALSE(DecodeJson(R"({"version-hint":"tls13"})", restls));
  auto rc = restls.Parse("example.com", "chrome");
  ASSERT_TRUE(rc && rc->has_value());
  EXPECT_EQ((*rc)->ServerName, "example.com");
  EXPECT_EQ((*rc)->VersionHint, "tls13");
  EXPECT_EQ((*rc)->ClientFingerprint, "chrome");
  EXPECT_FALSE(RestlsOptions{}.Parse("example.com", "chrome")->has_value());
}

TEST(CamouflageOptionsTest, TLSMirrorCopiesEveryKeyInOrder) {
  const char* steps = R"("embedded-traffic-generator":{"steps":[
      {"name":"a","host":"h","path":"/p","method":"GET",
       "headers":[{"name":"X","value":"1","values":["2","3"]}],
       "next-step":[{"weight":2,"goto-location":1},{"weight":1,"goto-location":0}],
       "connection-ready":true,"wait-time":{"base-nanoseconds":5},
       "h2-do-not-wait-for-download-finish":true},
      {"name":"b","connection-recall-exit":true}]})";
  TLSMirrorOptions without_key;
  ASSERT_FALSE(
      DecodeJson(std::string("{") + steps + R"(,"explicit-nonce-ciphersuites":[1]})", without_key));
  EXPECT_FALSE(without_key.Build());

  TLSMirrorOptions o;
  ASSERT_FALSE(
      DecodeJson(std::string(R"({"primary-key":"k","explicit-nonce-ciphersuites":[4865,49199],
      "defer-instance-derived-write-time":{"base-nanoseconds":7,"uniform-random-multiplier-nanoseconds":9},
      "transport-layer-padding":{"enabled":true},
      "connection-enrolment":{"primary-ingress-outbound":"in","primary-egress-outbound":"out"},
      "sequence-watermarking-enabled":true,)") +
                     steps + "}",
                 o));
  auto c = o.Build();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->PrimaryKey, "k");
  EXPECT_EQ(c->ExplicitNonceCiphersuites, (std::vector<uint16_t>{4865, 49199}));
  EXPECT_EQ(c->DeferBaseNanoseconds, 7u);
  EXPECT_EQ(c->DeferUniformRandomMultiplierNanoseconds, 9u);
  EXPECT_TRUE(c->TransportLayerPadding);
  EXPECT_TRUE(c->SequenceWatermarkingEnabled);
  ASSERT_TRUE(c->ConnectionEnrolment);
  EXPECT_EQ(c->ConnectionEnrolment->PrimaryEgressOutbound, "out");
  ASSERT_TRUE(c->EmbeddedTrafficGenerator);
  const auto& s = c->EmbeddedTrafficGenerator->Steps;
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].Headers.at(0).Values, (std::vector<std::string>{"2", "3"}));
  ASSERT_EQ(s[0].NextStep.size(), 2u);
  EXPECT_EQ(s[0].NextStep[0].Weight, 2);
  EXPECT_EQ(s[0].NextStep[1].GotoLocation, 0);
  EXPECT_EQ(s[0].WaitTime.BaseNanoseconds, 5u);
  EXPECT_TRUE(s[0].H2DoNotWaitForDownloadFinish);
  EXPECT_TRUE(s[1].ConnectionRecallExit);

  TLSMirrorOptions no_steps{"k", {}, {}, {}, {}, {}, false};
  auto bare = no_steps.Build();
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->EmbeddedTrafficGenerator);
  EXPECT_FALSE(bare->ConnectionEnrolment);
}

}  // namespace
}  // namespace tarsel::adapter::outbound
