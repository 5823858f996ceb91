// The unpacker against archives written here with libarchive: hostile names, links, modes and
// the caps.
#include "component/updater/unpack/archive_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "component/updater/unpack/folder_sink.h"
#include "component/updater/unpack/local_path.h"
#include "support/temp_dir.h"

namespace tarsel::component::updater {
namespace {

namespace fs = std::filesystem;
using nerovik::testing::TempDir;

// The defaults describe an empty 0644 file, so a test spells out just the fields that matter to
// it.
struct TestEntry {
  std::string name;
  mode_t type = AE_IFREG;
  mode_t perm = 0644;
  std::string data{};
  std::string link{};  // symbolic link target, or the name a hard link repeats
  bool hard = false;
};

// Builds the archive in memory, so names that ordinary tools would clean or refuse can be written
// as they stand. Failed checks use EXPECT because ASSERT cannot return from a function with a
// result.
std::string WriteArchive(ArchiveKind kind, const std::vector<TestEntry>& entries) {
  archive* a = archive_write_new();
  if (kind == ArchiveKind::Zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  // Fixed room for the finished archive: libarchive does not grow this buffer, so a test archive
  // must fit in 4 MiB.
  std::vector<char> buffer(4 << 20);
  size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(a, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  for (const TestEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (e.hard) archive_entry_set_hardlink(entry, e.link.c_str());
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    // The size goes into the header, ahead of the data. Links and folders carry no data and so
    // declare zero.
    archive_entry_set_size(entry, e.type == AE_IFREG && !e.hard ? e.data.size() : 0);
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << e.name;
    if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes out what is still buffered and the end of the archive, and brings `used` up to
  // date; the bytes are complete only after it.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// A missing file also reads as an empty string, so a test for an empty file has to check its
// existence separately.
std::string ReadText(const fs::path& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
      out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

TEST(ArchiveKindTest, RecognisesTheFirstBytes) {
  // The lengths are given explicitly because a zero byte, as in the gzip case below, would
  // otherwise end the string early.
  EXPECT_EQ(DetectArchive(std::string("PK\x03\x04rest", 8)), ArchiveKind::Zip);
  EXPECT_EQ(DetectArchive(std::string("\x1f\x8b\x08\x00", 4)), ArchiveKind::TarGz);
  EXPECT_EQ(DetectArchive("PK\x03"), ArchiveKind::Unknown);
  EXPECT_EQ(DetectArchive("<html>404</html>"), ArchiveKind::Unknown);
  // The sink does not open its root when constructed, and Unpack rejects the unknown kind before
  // using the sink, so the folder need not exist.
  FolderSink nowhere("/nonexistent");
  EXPECT_EQ(Unpack("abc", DetectArchive("abc"), "/w", nowhere).text(),
            "unknown or unsupported file type");
}

// The second case shows the cleaning: "dist" is kept, "js" is added and removed again by "..",
// then "app.js" follows, giving "dist/app.js". "./" yields an empty path, which is a valid result
// and differs from the refusal of an empty name.
TEST(LocalPathTest, CleansLocalNamesAndRefusesTheRest) {
  const struct {
    std::string name;
    std::optional<std::string> local;
  } cases[] = {
      {"index.html", "index.html"},
      {"./dist/./js/../app.js", "dist/app.js"},
      {"dist/", "dist"},
      {"./", ""},
      {"a\\b", "a/b"},
      {"nul.txt.bak/x", std::nullopt},
      {"Com1", std::nullopt},
      {"com10", "com10"},
      {"console", "console"},
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"..\\x", std::nullopt},
      {"/etc/x", std::nullopt},
      {"\\etc\\x", std::nullopt},
      {"C:x", std::nullopt},
      {"dir/a:b", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LocalPath(c.name), c.local) << c.name;
}

// Each TEST_P below runs once per archive kind, each time with a fresh folder.
class UnpackToFolder : public ::testing::TestWithParam<ArchiveKind> {
 protected:
  // The sink is new on each call but the folder is shared within a test. A file left by one call
  // makes a later call that creates the same name fail.
  Error UnpackEntries(const std::vector<TestEntry>& entries, UnpackLimits limits = {}) {
    FolderSink sink(dir_.Path());
    // The archive is a temporary string that lives until the end of this full expression, so the
    // view Unpack takes stays valid throughout.
    return Unpack(WriteArchive(GetParam(), entries), GetParam(), dir_.Path(), sink, limits);
  }
  fs::path In(const std::string& name) { return fs::path(dir_.Path()) / name; }

  TempDir dir_{"unpack"};
};

TEST_P(UnpackToFolder, WritesFilesAndFoldersWithSafeModes) {
  // A umask of 077 would cut 0755 to 0700 and 0644 to 0600, so the modes below hold only if the
  // sink sets them explicitly. The result is checked after the old umask is back, since a failing
  // ASSERT returns at once.
  const mode_t old_umask = ::umask(077);
  const Error err = UnpackEntries({
      {.name = "dist/", .type = AE_IFDIR, .perm = 0777},
      {.name = "dist/index.html", .perm = 04666, .data = "<html>"},
      {.name = "dist/bin/run", .perm = 06777, .data = "#!/bin/sh"},
      {.name = "./dist/empty", .data = ""},
  });
  ::umask(old_umask);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(ReadText(In("dist/index.html")), "<html>");
  EXPECT_EQ(ReadText(In("dist/bin/run")), "#!/bin/sh");
  EXPECT_TRUE(fs::is_regular_file(In("dist/empty")));
  const auto mode = [&](const std::string& name) {
    struct stat st {};
    ::lstat(In(name).c_str(), &st);
    // The mask 07777 keeps the setuid, setgid and sticky bits in view. An entry with 04666 must
    // come out as plain 0644, and one with 06777 as plain 0755.
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode("dist"), 0755u);
  EXPECT_EQ(mode("dist/index.html"), 0644u);
  EXPECT_EQ(mode("dist/bin/run"), 0755u);
}

TEST_P(UnpackToFolder, RefusesNamesOutsideTheFolder) {
  const std::string root = dir_.Path();
  // A name of the folder's own beside it, so another program's file there cannot fail the test.
  const std::string beside = fs::path(root).filename().string() + "-x";
  const fs::path escaped = fs::path(root).parent_path() / beside;
  const struct {
    std::string name;
    // The path as the message shows it: joined to the root and normalised. ".." therefore climbs
    // out of the root, while "/etc/x" appears below it.
    std::string shown;
  } cases[] = {
      {"../" + beside, escaped.string()},
      {"/etc/x", root + "/etc/x"},
      {"C:x", root + "/C:x"},
      {"ok/../../" + beside, escaped.string()},
  };
  for (const auto& c : cases) {
    // The entry "first" precedes the bad one and is already on disk when the unpacking stops.
    const Error err =
        UnpackEntries({{.name = "first", .data = "1"}, {.name = c.name, .data = "x"}});
    EXPECT_EQ(err.text(), "invalid file path: " + c.shown) << c.name;
    // Without this the next case would fail on the existing "first" and report that instead of the
    // invalid path.
    fs::remove_all(In("first"));
  }
  EXPECT_FALSE(fs::exists(escaped));
}

TEST_P(UnpackToFolder, SkipsLinksAndNeverWritesThroughThem) {
  // The order matters: the link comes before the entry whose path runs through it, so a link that
  // had been created would redirect "link/passwd".
  std::vector<TestEntry> entries = {
      {.name = "link", .type = AE_IFLNK, .perm = 0777, .link = "/etc"},
      {.name = "index.html", .data = "page"},
      {.name = "link/passwd", .data = "owned"},
  };
  // Zip has no hard links.
  if (GetParam() == ArchiveKind::TarGz)
    entries.push_back({.name = "hard", .link = "index.html", .hard = true});
  const Error err = UnpackEntries(entries);
  // The symbolic link was skipped, so "link/" is a plain folder of our own.
  ASSERT_FALSE(err) << err.text();
  EXPECT_FALSE(fs::is_symlink(In("link")));
  EXPECT_EQ(ReadText(In("link/passwd")), "owned");
  EXPECT_FALSE(fs::exists(In("hard")));
  EXPECT_EQ(ReadText(In("index.html")), "page");
}

TEST_P(UnpackToFolder, RefusesALinkPlantedBeforeAndADuplicateEntry) {
  // This link is on disk before the unpacking starts, so skipping link entries does not help. The
  // sink has to refuse it when it opens "planted" as a folder.
  fs::create_directory_symlink("/tmp", In("planted"));
  EXPECT_NE(UnpackEntries({{.name = "planted/x", .data = "x"}}).text(), "");
  // The second "a" fails on exclusive creation, which is why the content checked below is still
  // that of the first.
  EXPECT_NE(UnpackEntries({{.name = "a", .data = "1"}, {.name = "a", .data = "2"}}).text(), "");
  EXPECT_EQ(ReadText(In("a")), "1");
}

TEST_P(UnpackToFolder, CapsEntriesAndUnpackedBytes) {
  // The file "a" is created before its data is counted, so it stays behind after the error; the
  // later calls use names of their own.
  EXPECT_EQ(
      UnpackEntries({{.name = "a", .data = std::string(2000, 'a')}}, {.max_bytes = 1000}).text(),
      "archive too large");
  // With a cap of 2, "b" and "c" are unpacked and the header of "d" is the third, which ends the
  // run.
  EXPECT_EQ(UnpackEntries({{.name = "b"}, {.name = "c"}, {.name = "d"}}, {.max_entries = 2}).text(),
            "archive too large");
  // A total equal to the cap is still accepted.
  EXPECT_FALSE(UnpackEntries({{.name = "e", .data = std::string(1000, 'e')}}, {.max_bytes = 1000}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnpackToFolder,
                         ::testing::Values(ArchiveKind::Zip, ArchiveKind::TarGz),
                         [](const auto& info) {
                           // Becomes the suffix of the test name; gtest allows only letters,
                           // digits and underscores there.
                           return std::string(info.param == ArchiveKind::Zip ? "Zip" : "TarGz");
                         });

TEST(UnpackDamaged, ReportsTheReadError) {
  std::string zip = WriteArchive(ArchiveKind::Zip, {{.name = "a", .data = "hello"}});
  std::string gz = WriteArchive(ArchiveKind::TarGz, {{.name = "a", .data = "hello"}});
  TempDir dir{"unpack-bad"};
  // The zip loses its second half, the gzip stream its last 8 bytes, which are the checksum and
  // length trailer. Both keep their first bytes, so DetectArchive still names the kind and the
  // error comes from reading.
  for (std::string bytes : {zip.substr(0, zip.size() / 2), gz.substr(0, gz.size() - 8)}) {
    FolderSink sink(dir.Path());
    EXPECT_NE(Unpack(bytes, DetectArchive(bytes), dir.Path(), sink).text(), "");
  }
}

}  // namespace
}  // namespace tarsel::component::updater
