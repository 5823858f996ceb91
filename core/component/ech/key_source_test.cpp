/*
 * Tests LoadECHKey with inline text, a watched file and refused texts. The fixture creates a
 * directory per process and makes it the engine's home, so bare file names resolve inside it.
 * OneKeyPem fills the whole private key with one byte, and KeyFill reads that byte back through
 * the source, which tells which contents are in use. File changes arrive through a watcher, so the
 * reload test has to wait in real time.
 */
#include "component/ech/key_source.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "constant/path.h"

namespace tarsel::component::ech {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// An "ECH KEYS" block of one entry: a 32-byte key of `fill` and a 3-byte config.
std::string OneKeyPem(uint8_t fill) {
  // Layout: 2 + 32 bytes of key and 2 + 3 of config, 39 in all.
  Bytes entry = {0, 32};
  entry.insert(entry.end(), 32, fill);
  entry.insert(entry.end(), {0, 3, 0xfe, 0x0d, fill});
  // 39 bytes encode to 52 characters; the extra one is for the NUL that EVP_EncodeBlock writes.
  // Resizing to the returned count drops it again.
  std::string body(4 * ((entry.size() + 2) / 3) + 1, '\0');
  body.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(body.data()),
                                                  entry.data(), static_cast<int>(entry.size()))));
  return "-----BEGIN ECH KEYS-----\n" + body + "\n-----END ECH KEYS-----\n";
}

// The fill byte of the source's one key, or 0 when it does not hold exactly one.
uint8_t KeyFill(const ECHKeySource& source) {
  // 0 can stand for "no single key" only while the tests use fill bytes other than 0.
  ECHKeys keys = source();
  if (!keys || keys->size() != 1 || keys->front().PrivateKey.empty()) return 0;
  return keys->front().PrivateKey.front();
}

class ECHKeySourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    constant::SetHomeDir(home_.string());
  }
  void TearDown() override { fs::remove_all(home_); }
  void Write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is written out before
    // Write returns. The file is briefly empty in between; a reload at that moment fails to parse
    // and keeps the earlier keys.
    std::ofstream(home_ / name, std::ios::trunc) << text;
  }

  fs::path home_ = fs::temp_directory_path() / ("nv-ech-keys-" + std::to_string(::getpid()));
};

TEST_F(ECHKeySourceTest, TextIsFixedAndEmptyTextGivesNone) {
  auto none = LoadECHKey("");
  ASSERT_TRUE(none) << none.error().text();
  // The load succeeds but holds an empty std::function, so this tests the source, not the result.
  EXPECT_FALSE(*none);
  auto fixed = LoadECHKey(OneKeyPem(0x31));
  ASSERT_TRUE(fixed) << fixed.error().text();
  EXPECT_EQ(KeyFill(*fixed), 0x31);
  EXPECT_EQ((*fixed)()->front().Config, (Bytes{0xfe, 0x0d, 0x31}));
}

TEST_F(ECHKeySourceTest, WatchedFileReloadsAndKeepsTheLastGoodKeys) {
  Write("ech.pem", OneKeyPem(0x41));
  auto source = LoadECHKey("ech.pem");
  ASSERT_TRUE(source) << source.error().text();
  EXPECT_EQ(KeyFill(*source), 0x41);

  // Polls for up to 60 * 50 ms = 3 s, then returns the last value seen so that a failure prints
  // it.
  auto wait_for = [&](uint8_t want) {
    for (int i = 0; i < 60 && KeyFill(*source) != want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return KeyFill(*source);
  };
  Write("ech.pem", OneKeyPem(0x42));
  EXPECT_EQ(wait_for(0x42), 0x42);

  Write("ech.pem", "not a key at all");
  // A fixed wait, since no change is expected: polling for 0x42 would succeed at once and prove
  // nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(KeyFill(*source), 0x42);
  fs::remove(home_ / "ech.pem");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(KeyFill(*source), 0x42);

  // The file was removed above, so this also checks that the watcher notices it being created
  // again.
  Write("ech.pem", OneKeyPem(0x43));
  EXPECT_EQ(wait_for(0x43), 0x43);
}

TEST_F(ECHKeySourceTest, RefusedTextsNameBothCauses) {
  // The PEM framing is well formed, so the refusal comes from the key list inside it.
  Write("bad.pem", "-----BEGIN ECH KEYS-----\nAAEi\n-----END ECH KEYS-----\n");
  struct Case {
    const char* name;
    std::string text;
    std::string path_error;
  };
  // None of these texts is itself PEM, so the format error is the same in all and only the path
  // error differs.
  const Case cases[] = {
      {"outside the home directory", "/etc/passwd", "path is not subpath of home directory"},
      {"missing file", "absent.pem", "open " + (home_ / "absent.pem").string()},
      {"file that does not parse", "bad.pem", "parse ECH keys: error parsing config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = LoadECHKey(c.text);
    ASSERT_FALSE(source);
    const std::string text = source.error().text();
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(text.rfind("parse ECH keys failed, maybe format error:invalid ECH keys pem, or path "
                         "error: ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(c.path_error), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tarsel::component::ech
