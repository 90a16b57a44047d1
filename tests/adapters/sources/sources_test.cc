// Site detection, per-file splits, reading folders and archives safely, and
// archiving sources.
#include "adapters/sources/sources.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "adapters/sources/detect.h"
#include "adapters/sources/stored_rar.h"
#include "common/error.h"
#include "common/fileutil.h"
#include "hhgen/hhgen.h"

namespace th::adapters {
namespace {
namespace fs = std::filesystem;

// The build passes this folder in as a macro. It may be absent, in which case the test that reads
// it skips itself.
const fs::path kCorpus = TH_CORPUS_DIR;

std::string corpus(const std::string& rel) { return read_file((kCorpus / rel).string()); }

// The stream is a temporary, so it is flushed and closed at the end of its statement and the file
// is complete when this returns. Binary mode keeps CR LF and archive bytes unchanged.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Generated hands of one site, `n` of them, as one text.
std::string generated(const std::string& site, int n, uint64_t seed = 1) {
  hhgen::Options o;
  o.site = site;
  o.hands = n;
  o.seed = seed;
  // With as many hands per file as hands in all, the generator has one file to fill, so at(0)
  // holds the whole text.
  o.hands_per_file = n;
  return hhgen::generate(o).at(0).text;
}

// For a regular file `bytes` is the content, for a link it is the target. Leaving out the type in
// a braced list makes a regular file.
struct Entry {
  std::string name;
  std::string bytes;
  unsigned type = AE_IFREG;  // AE_IFLNK for a link to `bytes`
};

// Writes an archive with libarchive: format "zip" or "7zip".
void write_archive(const fs::path& p, const std::string& format, const std::vector<Entry>& entries) {
  // The function returns void because ASSERT needs that. A failed ASSERT leaves only this helper,
  // not the test that called it.
  archive* w = archive_write_new();
  archive_write_set_format_by_name(w, format.c_str());
  ASSERT_EQ(archive_write_open_filename(w, p.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.name.c_str());
    archive_entry_set_filetype(ae, e.type);
    archive_entry_set_perm(ae, 0644);
    if (e.type == AE_IFLNK) {
      archive_entry_set_symlink(ae, e.bytes.c_str());
      // A link has no body: its target travels in the header, so the size is zero and no data is
      // written for it below.
      archive_entry_set_size(ae, 0);
    } else {
      archive_entry_set_size(ae, static_cast<la_int64_t>(e.bytes.size()));
    }
    // The header has to go in before the data, with type and size already set on the entry.
    ASSERT_EQ(archive_write_header(w, ae), ARCHIVE_OK) << archive_error_string(w);
    if (e.type == AE_IFREG && !e.bytes.empty()) archive_write_data(w, e.bytes.data(), e.bytes.size());
    archive_entry_free(ae);
  }
  // Closing writes out the end of the archive, which readers need, so it comes before the handle
  // is freed.
  archive_write_close(w);
  archive_write_free(w);
}

using th::testing::make_stored_rar;

// Gives each test an empty folder of its own, named after the test and the process id, and deletes
// it afterwards. Clearing it in SetUp as well covers a run that ended before TearDown.
class SourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("th-sources-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
            "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Collects the files in the order in which the reader hands them to the callback, so tests can
  // check that order. Errors pass through to the caller, and a report given by pointer can still
  // be examined after one.
  std::vector<SourceFile> read_all(const fs::path& p, SourceReport* report = nullptr,
                                   SourceLimits limits = {}) {
    std::vector<SourceFile> out;
    iter_hand_history_texts(p, [&](SourceFile&& f) { out.push_back(std::move(f)); }, report, limits);
    return out;
  }
  static std::vector<std::string> names(const std::vector<SourceFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.name);
    return out;
  }

  fs::path dir_;
};

TEST(DetectSite, CorpusFilesAndNonHandFiles) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "corpus folder absent";
  struct Case {
    std::string file;
    std::optional<std::string> site;
  } cases[] = {
      {"pokerstars/fpdb__NLHE-6max-USD-0.05-0.10-202411.Hero-cashout.txt", "pokerstars"},
      {"pokerstars/fpdb__2025-NL-6max-USD-0.05-0.10.cashout.txt", "pokerstars"},
      {"gg/layorx__one hand.txt", "gg"},
      {"winamax/fpdb__NLHE-2max-EUR-2-4-201704.go.fast.txt", "winamax"},
      // single-hand files: the only hand is the last one
      {"888/hhsmithy__Pacific-Tables-Table1.txt", "888"},
      {"888/hhsmithy__Pacific-StreetTests-River.txt", "888"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(detect_site(decode_source_text(corpus(c.file))), c.site);
  }
  EXPECT_EQ(detect_site("Readme\nThese are my hand histories from last week.\n"), std::nullopt);
  EXPECT_EQ(detect_site(""), std::nullopt);
  // "Hand #" alone (WPN's signature) claims nothing.
  EXPECT_EQ(detect_site("Hand #12 was a good one\n"), std::nullopt);
}

TEST(DetectSite, LongTextDecidedOnTheSampleOrInFull) {
  std::string text = generated("pokerstars", 400);
  // Makes sure that the text really is longer than the sample; otherwise the next check would not
  // cover the long case.
  ASSERT_GT(text.size(), DETECTION_SAMPLE_CHARS);
  EXPECT_EQ(detect_site(text), "pokerstars");
  // Junk filling the whole sample: only the full text reveals the hands.
  std::string padded = std::string(DETECTION_SAMPLE_CHARS + 10, 'x') + "\n\n" + generated("gg", 3);
  // The run of x is ten characters longer than the sample, so the first GG hand starts outside it
  // and the answer is no site rather than gg.
  EXPECT_EQ(detect_site(padded), std::nullopt) << "signature sits past the sample";
}

TEST(SplitBySite, SingleSiteAndMixedFiles) {
  std::string stars = generated("pokerstars", 4, 3);
  std::string gg = generated("gg", 3, 5);
  auto single = split_by_site(stars);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].first, "pokerstars");
  EXPECT_EQ(single[0].second.size(), 4u);

  // The result is a list of pairs, a site and its hands. GG comes first here both in the text and
  // in the registry's order.
  auto mixed = split_by_site(gg + "\n\n" + stars);
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0].first, "gg");
  EXPECT_EQ(mixed[0].second.size(), 3u);
  EXPECT_EQ(mixed[1].first, "pokerstars");
  EXPECT_EQ(mixed[1].second.size(), 4u);

  // GG hands whose bodies are destroyed: only the GG group goes.
  std::string broken_gg;
  auto gg_only = split_by_site(gg);
  // Keeps the first line of each hand, which still looks like GG, and replaces the rest with words
  // that no parser can use.
  for (const auto& h : gg_only.at(0).second) {
    broken_gg += h.substr(0, h.find('\n')) + "\nnothing else\n\n";
  }
  auto partial = split_by_site(broken_gg + stars);
  // The GG group must vanish entirely instead of staying as an empty one, and the four PokerStars
  // hands must not be affected.
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0].first, "pokerstars");
  EXPECT_EQ(partial[0].second.size(), 4u);

  EXPECT_TRUE(split_by_site("just a readme\n").empty());
}

TEST_F(SourcesTest, FolderIsReadRecursivelySortedNormalisedAndSafe) {
  std::string hand = generated("pokerstars", 1);
  std::string crlf;
  for (char c : hand) {
    if (c == '\n') crlf += "\r\n"; else crlf += c;
  }
  write(dir_ / "src/HandHistory/hero/b.txt", crlf);
  // The upper-case extension must be accepted just like .txt.
  write(dir_ / "src/HandHistory/hero/A.TXT", hand);
  write(dir_ / "src/HandHistory/hero/notes.csv", "x");
  write(dir_ / "src/readme.xml", "<root/>");
  write(dir_ / "outside.txt", hand);
  // Neither link may be followed. The first would bring in a file from outside the folder, and the
  // second points to the parent of src, so following it would lead back into src again and again.
  fs::create_symlink(dir_ / "outside.txt", dir_ / "src/link.txt");
  fs::create_directory_symlink(dir_, dir_ / "src/loop");
  write(dir_ / "src/locked.txt", hand);
  fs::permissions(dir_ / "src/locked.txt", fs::perms::none);
  // Root can read a file without any permissions, so both the expected list and the skip count
  // depend on who runs the test.
  bool root = ::geteuid() == 0;

  SourceReport report;
  auto files = read_all(dir_ / "src", &report);
  std::vector<std::string> expect = {"A.TXT", "b.txt", "readme.xml"};
  // Position 2 is just before readme.xml: the files of the HandHistory subfolder come first, then
  // those lying directly in src, by name.
  if (root) expect.insert(expect.begin() + 2, "locked.txt");
  EXPECT_EQ(names(files), expect);
  EXPECT_EQ(files[0].path, "HandHistory/hero/A.TXT");
  EXPECT_EQ(files[1].text, hand) << "CR LF becomes LF";
  // Only the unreadable file counts as skipped. The .csv file and the two links are passed over
  // without being counted.
  if (!root) EXPECT_EQ(report.files_skipped, 1);
  fs::permissions(dir_ / "src/locked.txt", fs::perms::owner_all);
}

TEST_F(SourcesTest, ZipEntriesByPathWithUnsafeAndLinkedEntriesSkipped) {
  std::string hand = generated("gg", 1);
  std::string crlf;
  for (char c : hand) {
    if (c == '\n') crlf += "\r\n"; else crlf += c;
  }
  // One entry is wanted, with its upper-case extension and CR LF breaks. The others are a folder,
  // a file of another type, a path that climbs out, an absolute path and a link.
  write_archive(dir_ / "exports.zip", "zip",
                {{"exports/", "", AE_IFDIR},
                 {"exports/one.TXT", crlf},
                 {"exports/summary.csv", "a,b"},
                 {"../../escape.txt", hand},
                 {"/etc/abs.txt", hand},
                 {"exports/link.txt", "/etc/passwd", AE_IFLNK}});
  SourceReport report;
  auto files = read_all(dir_ / "exports.zip", &report);
  ASSERT_EQ(names(files), std::vector<std::string>{"exports/one.TXT"});
  EXPECT_EQ(files[0].text, hand);
  // Four entries besides the folder are left out but only two are counted, so being passed over is
  // not the same as being reported as skipped.
  EXPECT_EQ(report.files_skipped, 2);
  // This is where "../../escape.txt" would land if it were unpacked relative to the test folder.
  EXPECT_FALSE(fs::exists(dir_.parent_path().parent_path() / "escape.txt"));
}

TEST_F(SourcesTest, SevenZipIsReadInProcess) {
  std::string hand = generated("pokerstars", 2);
  write_archive(dir_ / "x.7z", "7zip", {{"HH/a.txt", hand}, {"HH/b.png", "\x89PNG"}});
  auto files = read_all(dir_ / "x.7z");
  ASSERT_EQ(names(files), std::vector<std::string>{"HH/a.txt"});
  EXPECT_EQ(files[0].text, hand);

  write_archive(dir_ / "pics.7z", "7zip", {{"a.png", "\x89PNG"}});
  try {
    read_all(dir_ / "pics.7z");
    // FAIL records the failure and returns from the test; it throws nothing, so the catch below
    // cannot swallow it. The try block is there to compare the message, which EXPECT_THROW does
    // not do.
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "Nothing readable came out of pics.7z");
  }
}

TEST_F(SourcesTest, StoredRarIsReadInProcess) {
  std::string hand = generated("gg", 2);
  // The entry name is stored with a backslash, as on MS-DOS, and must come out with a forward
  // slash.
  write(dir_ / "hh.rar", make_stored_rar({{"exports\\a.txt", hand}, {"b.png", "\x89PNG"}}));
  auto files = read_all(dir_ / "hh.rar");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "exports/a.txt");
  EXPECT_EQ(files[0].text, hand);
  write(dir_ / "pics.rar", make_stored_rar({{"a.png", "\x89PNG"}}));
  try {
    read_all(dir_ / "pics.rar");
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "Nothing readable came out of pics.rar");
  }
}

// Files come in name order whatever order the archive stores them in: a .zip
// by entry name, a .rar or .7z by path as its unpacked folder would be read.
// Files that arrive early wait in memory or, past the budget, on disk.
TEST_F(SourcesTest, ArchiveEntriesComeInNameOrder) {
  std::string hand = generated("pokerstars", 1);
  // Each text ends in a tag of two letters taken from its name, so a mix-up of contents between
  // files shows. The stored order is neither of the two expected ones.
  std::vector<std::pair<std::string, std::string>> stored = {
      {"b/2.txt", hand + "b2"}, {"a/x.txt", hand + "ax"}, {"../up.txt", hand},
      {"b/1.txt", hand + "b1"}, {"a-c.txt", hand + "ac"}};
  std::vector<Entry> entries;
  for (const auto& [name, bytes] : stored) entries.push_back({name, bytes});
  write_archive(dir_ / "hh.zip", "zip", entries);
  write_archive(dir_ / "hh.7z", "7zip", entries);
  write(dir_ / "hh.rar", make_stored_rar(stored));
  // The two orders differ in one place. Compared as plain text, "a-c.txt" precedes "a/x.txt"
  // because '-' sorts before '/'. Compared part by part, the folder "a" precedes "a-c.txt" because
  // it is the shorter prefix.
  const std::vector<std::string> by_name = {"a-c.txt", "a/x.txt", "b/1.txt", "b/2.txt"};
  const std::vector<std::string> by_path = {"a/x.txt", "a-c.txt", "b/1.txt", "b/2.txt"};
  SourceLimits spill;
  // Each wanted text is two bytes longer than the hand, so one fits into the budget with 8 bytes
  // to spare and a second does not.
  spill.max_waiting_bytes = hand.size() + 10;  // one file waits in memory, the rest on disk
  for (const char* archive : {"hh.zip", "hh.7z", "hh.rar"}) {
    for (const SourceLimits& limits : {SourceLimits{}, spill}) {
      SCOPED_TRACE(std::string(archive) + " budget " + std::to_string(limits.max_waiting_bytes));
      SourceReport report;
      auto files = read_all(dir_ / archive, &report, limits);
      const auto& want = std::string(archive) == "hh.zip" ? by_name : by_path;
      ASSERT_EQ(names(files), want);
      for (const auto& f : files) {
        // Rebuilds the tag from the first character and the one before the dot: "b/2.txt" gives
        // "b2" and "a-c.txt" gives "ac".
        std::string tail = f.name.substr(0, 1) + f.name.substr(f.name.find('.') - 1, 1);
        EXPECT_EQ(f.text, hand + tail) << f.name;
      }
      EXPECT_EQ(report.files_skipped, 1) << "the entry reaching outside";
    }
  }
}

TEST_F(SourcesTest, BrokenArchivesAndBombsFailWithMessages) {
  write(dir_ / "junk.rar", "this is not an archive at all");
  try {
    read_all(dir_ / "junk.rar");
    FAIL() << "no error";
  } catch (const ValueError& e) {
    // rfind with start 0 tests for a prefix, so the detail after the opening parenthesis may vary.
    EXPECT_EQ(std::string(e.what()).rfind("Nothing readable came out of junk.rar (", 0), 0u) << e.what();
  }
  write(dir_ / "notes.doc", "x");
  try {
    read_all(dir_ / "notes.doc");
    FAIL() << "no error";
  } catch (const ValueError& e) {
    // This message carries the full path, whereas the one for an unreadable archive carries the
    // file name alone.
    EXPECT_EQ(std::string(e.what()),
              "Not a folder or a .zip / .rar / .7z archive: " + (dir_ / "notes.doc").string());
  }
  // A bomb: 3 MB of zeros that compress to almost nothing.
  std::string zeros(3 << 20, '0');
  write_archive(dir_ / "bomb.zip", "zip", {{"a.txt", zeros}, {"b.txt", zeros}});
  SourceLimits limits;
  // Either file of 3 MiB fits under 4 MiB alone, but the two together make 6 MiB. Going over the
  // total ends the whole read with an error.
  limits.max_total_bytes = 4 << 20;
  EXPECT_THROW(read_all(dir_ / "bomb.zip", nullptr, limits), ValueError);
  // The total is raised well above 6 MiB so that only the limit per file acts. An entry over that
  // limit is skipped and counted, and the error comes because none is left.
  limits.max_total_bytes = 32 << 20;
  limits.max_file_bytes = 1 << 20;
  SourceReport report;
  EXPECT_THROW(read_all(dir_ / "bomb.zip", &report, limits), ValueError)
      << "every entry too large: nothing readable";
  // The report must be filled in even though the call threw.
  EXPECT_EQ(report.files_skipped, 2);
}

TEST_F(SourcesTest, TruncatedZipKeepsTheFilesBeforeTheDamage) {
  std::string hand = generated("pokerstars", 30);
  write_archive(dir_ / "full.zip", "zip", {{"a.txt", hand}, {"b.txt", hand + "x"}});
  std::string bytes = read_file((dir_ / "full.zip").string());
  // The two entries are almost the same size, so a cut at three quarters falls inside b.txt and
  // leaves a.txt whole. The zip's central directory, which sits at the end, is lost too, so the
  // entries must be found from the front.
  write(dir_ / "cut.zip", bytes.substr(0, bytes.size() * 3 / 4));
  SourceReport report;
  auto files = read_all(dir_ / "cut.zip", &report);
  EXPECT_EQ(names(files), std::vector<std::string>{"a.txt"});
  // The damage is noted in the report instead of being thrown, since one file could still be read.
  EXPECT_FALSE(report.problems.empty());
}

TEST_F(SourcesTest, ArchivingZipsFoldersCopiesArchivesAndSkipsIdenticalContent) {
  std::string hand = generated("pokerstars", 2);
  write(dir_ / "HH/deep/a.txt", hand);
  write(dir_ / "HH/b.txt", hand + "\n");
  write(dir_ / "HH/readme.md", "x");
  fs::path out = dir_ / "archive";
  std::string zip = archive_source(dir_ / "HH", out, "job1");
  EXPECT_EQ(fs::path(zip).parent_path(), out);
  std::string fname = fs::path(zip).filename().string();
  // The time stamp changes from run to run, so the name is checked by its length and its fixed
  // parts: the T at index 8 and everything from the Z at index 15.
  EXPECT_EQ(fname.size(), std::string("20260102T121136Z_job1_HH.zip").size()) << fname;
  EXPECT_EQ(fname.substr(8, 1), "T");
  EXPECT_EQ(fname.substr(15), "Z_job1_HH.zip");
  auto inside = read_all(zip);
  std::vector<std::string> paths;
  for (const auto& f : inside) paths.push_back(f.path);
  // Paths inside the zip are relative to the folder, without a leading "HH/", and the .md file is
  // not packed.
  EXPECT_EQ(paths, (std::vector<std::string>{"b.txt", "deep/a.txt"}));

  // Same content again: the earlier copy is reused.
  EXPECT_EQ(archive_source(dir_ / "HH", out, "job2"), zip);
  // Only the claimed files.
  std::vector<std::string> keep = {"deep/a.txt"};
  std::string partial = archive_source(dir_ / "HH", out, "job3", &keep);
  // Fewer files make different content, so a new archive is written.
  EXPECT_NE(partial, zip);
  EXPECT_EQ(read_all(partial).size(), 1u);

  write_archive(dir_ / "Exports.7Z", "7zip", {{"a.txt", hand}});
  // An old time makes the check below meaningful, as a copy that did not carry the time over would
  // show the present.
  fs::last_write_time(dir_ / "Exports.7Z", fs::file_time_type::clock::now() - std::chrono::hours(48));
  std::string copy = archive_source(dir_ / "Exports.7Z", out, "job4");
  // The stamp with its Z takes 16 characters. The copy's extension is put in lower case while the
  // rest of the name stays.
  EXPECT_EQ(fs::path(copy).filename().string().substr(16), "_job4_Exports.7z");
  EXPECT_EQ(read_file(copy), read_file((dir_ / "Exports.7Z").string()));
  EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(dir_ / "Exports.7Z"));
  EXPECT_EQ(archive_source(dir_ / "Exports.7Z", out, "job5"), copy);

  // No file with .tmp in its name may stay in the archive folder once the calls above have
  // returned.
  for (const auto& e : fs::directory_iterator(out)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
  }
  // A single text file is neither a folder nor an archive, so it is refused.
  EXPECT_THROW(archive_source(dir_ / "HH/b.txt", out, "x"), ValueError);
}

}  // namespace
}  // namespace th::adapters
