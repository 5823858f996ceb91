// Files written by the age tool itself decrypt here.
#include <gtest/gtest.h>

#include "component/age/age.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace tarsel::component::age {
namespace {

using nerovik::testing::FindProgram;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;

// Gives each test its own directory with three fresh key pairs, k1 to k3, made by age-keygen.
class AgeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so machines without the tools report
    // a skip and not a failure.
    if (FindProgram("age").empty() || FindProgram("age-keygen").empty()) {
      GTEST_SKIP() << "age is not installed (tools/deps/share-links.txt)";
    }
    for (const char* name : {"k1", "k2", "k3"}) {
      Shell("age-keygen -o " + dir_.File(name) + " 2>/dev/null");
    }
  }

  // Returns the whole key file, including any comment lines that age-keygen wrote, as a user would
  // supply it.
  std::string Key(const std::string& name) const { return dir_.Read(name); }
  // Derives the public key from the key file. The newline is removed because the result lands in
  // the middle of Encrypt's command line, where it would end the command.
  std::string Recipient(const std::string& name) const {
    return Shell("age-keygen -y " + dir_.File(name) + " | tr -d '\\n'");
  }
  // The plain text encrypted to the recipients; armoured unless `binary`.
  std::string Encrypt(const std::string& plain, const std::vector<std::string>& recipients,
                      bool binary = false) const {
    // The names plain and out are reused, so each call replaces the files of the one before.
    const std::string in = dir_.Write("plain", plain);
    std::string command = "age -o " + dir_.File("out");
    if (!binary) command += " -a";
    for (const std::string& r : recipients)
      command += " -r " + Recipient(r);
    Shell(command + " " + in);
    return dir_.Read("out");
  }

  TempDir dir_{"nv-age"};
};

TEST_F(AgeTool, EveryChunkBoundaryDecrypts) {
  // Around the 64 KiB chunk size: a full last chunk, one byte over, several chunks.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537},
                      size_t{131072}, size_t{200000}}) {
    std::string plain(size, '\0');
    // i * 7 alone repeats every 256 bytes; adding i / 256 shifts each following block by one, so
    // byte 0 is 0 and byte 256 is 1.
    for (size_t i = 0; i < size; ++i)
      plain[i] = static_cast<char>(i * 7 + i / 256);
    const std::string armored = Encrypt(plain, {"k1"});
    // Text without the begin line would come back unchanged, so this separates a failure of the
    // tool from one of decryption.
    ASSERT_TRUE(IsArmored(armored)) << size;
    Result<std::string> got = DecryptBytes(armored, {Key("k1")});
    ASSERT_TRUE(got.ok()) << size << ": " << got.error().text();
    EXPECT_EQ(*got, plain) << size;
  }
}

TEST_F(AgeTool, AnyOfSeveralRecipientsOpensIt) {
  const std::string armored = Encrypt("proxies: []\n", {"k1", "k2"});
  // Covers the second recipient alone, a key that doesn't fit ahead of one that does, and two
  // identities joined in a single text.
  for (const std::vector<std::string>& ids : std::vector<std::vector<std::string>>{
           {Key("k2")}, {Key("k3"), Key("k1")}, {Key("k3") + "\n" + Key("k2")}}) {
    Result<std::string> got = DecryptBytes(armored, ids);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, "proxies: []\n");
  }
  Result<std::string> wrong = DecryptBytes(armored, {Key("k3")});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().text(), "no identity matched any of the recipients");
}

TEST_F(AgeTool, BinaryFilesPassUnchanged) {
  const std::string binary = Encrypt("secret: 1\n", {"k1"}, /*binary=*/true);
  // Makes sure the tool really wrote a binary file, as the unchanged result below would prove
  // nothing for an empty one.
  ASSERT_TRUE(binary.starts_with("age-encryption.org/v1\n"));
  Result<std::string> got = DecryptBytes(binary, {Key("k1")});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, binary);
}

}  // namespace
}  // namespace tarsel::component::age
