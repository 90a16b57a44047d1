/*
 * Tests reading files, replacing them atomically and expanding a leading tilde in paths. The file
 * tests work in a folder of their own and look at what is left on disk as well as at the result,
 * since a stray temporary file would go unnoticed otherwise. The tilde test changes HOME for the
 * whole process and puts it back at the end.
 */
#include "common/fileutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/error.h"

namespace th {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test: temp dir + test name + pid, removed afterwards.
class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           (std::string("fileutil_") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
            std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& rel) const { return (dir_ / rel).string(); }
  // Counts direct entries, files and folders alike, without going into subfolders.
  size_t entries_in(const fs::path& d) const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(d), fs::directory_iterator()));
  }

  fs::path dir_;
};

TEST_F(FileUtilTest, AtomicWriteCreatesFoldersAndReplacesContent) {
  std::string target = path("a/b/settings.json");
  atomic_write_file(target, "first");
  EXPECT_EQ(read_file(target), "first");
  // The length is given because the text contains a zero byte; without it the string would end
  // after x.
  std::string binary("x\0y\xFF", 4);
  atomic_write_file(target, binary);
  EXPECT_EQ(read_file(target), binary);
  atomic_write_file(target, "");
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(entries_in(dir_ / "a/b"), 1u);  // no temporary file left behind
  // Replacing a file by rename brings in a new file, so the old mode has to be carried over or a
  // private file could become readable to others.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  atomic_write_file(target, "private");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FileUtilTest, FailedAtomicWriteKeepsNothingBehind) {
  // The target is a folder: the rename fails, the temporary file is removed.
  fs::create_directories(path("taken"));
  try {
    atomic_write_file(path("taken"), "data");
    FAIL() << "expected OSError";
  } catch (const OSError& e) {
    // Errno 21 is EISDIR on Linux: a file cannot be renamed over a folder.
    EXPECT_NE(std::string(e.what()).find("[Errno 21]"), std::string::npos) << e.what();
  }
  // The one entry is the folder taken itself.
  EXPECT_EQ(entries_in(dir_), 1u);
  // A parent that is a file cannot become a folder.
  atomic_write_file(path("plain"), "x");
  EXPECT_THROW(atomic_write_file(path("plain/child"), "y"), OSError);
  EXPECT_EQ(read_file(path("plain")), "x");
}

TEST_F(FileUtilTest, ReadFileReportsErrnoKinds) {
  std::string missing = path("missing.txt");
  try {
    read_file(missing);
    FAIL() << "expected FileNotFoundError";
  } catch (const OSError& e) {
    // The specific error is told by kind(), so catching the general OSError type is enough.
    EXPECT_EQ(e.kind(), "FileNotFoundError");
    EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + missing + "'");
  }
  EXPECT_THROW(read_file(dir_.string()), OSError);  // a folder
}

TEST(ExpandUser, ReplacesTheLeadingTilde) {
  std::optional<std::string> old;
  // The value is copied into a string, because the setenv calls below may invalidate the pointer
  // from getenv.
  if (const char* h = std::getenv("HOME")) old = h;
  // A tilde counts only at the start, and a home ending in a slash must not give a double one. An
  // unknown user name leaves the path unchanged, and ~root gives root's own home whatever HOME
  // says.
  struct Case {
    const char* home;
    const char* in;
    const char* want;
  } cases[] = {
      {"/home/pat", "~", "/home/pat"},
      {"/home/pat/", "~/.tarnhollow/db.sqlite", "/home/pat/.tarnhollow/db.sqlite"},
      {"/home/pat", "/abs/~/x", "/abs/~/x"},
      {"/home/pat", "rel/x", "rel/x"},
      {"/home/pat", "", ""},
      {"/", "~/x", "/x"},
      {"/", "~", "/"},
      {"/home/pat", "~nosuchuser_th/x", "~nosuchuser_th/x"},
      {"/home/pat", "~root/x", "/root/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.home) + " " + c.in);
    ::setenv("HOME", c.home, 1);
    EXPECT_EQ(expand_user(c.in), c.want);
  }
  ::setenv("HOME", "/home/pat///", 1);
  // All trailing slashes are dropped, although a home of just / stays / as in the cases above.
  EXPECT_EQ(home_dir(), "/home/pat");
  if (old) {
    ::setenv("HOME", old->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

}  // namespace
}  // namespace th
