/*
 * Checks how paths are cleaned up and matched to real names on a disk where case matters. Locate
 * reports the real spelling, and OpenExisting returns a descriptor, or -1 with errno set.
 * Spellings are cached, so the tests rename and delete files between calls.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "engine/file/DiskFs.h"
#include "file_fixture.h"

namespace disk = tln::fs::disk;
using tln_test::TempFolder;

namespace {

// The result comes from the text alone: ".." at the root stays there, and a relative path is put
// behind the working directory.
TEST(DiskLayer, LexicalAbsolutePathsNeedNoFolders) {
  const std::string cwd = filetest::Cwd();
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/a/b/../c/./d", "/a/c/d"}, {"/../..", "/"},        {"//x//y/", "/x/y"},
      {"", cwd},                   {"missing/x", cwd + "/missing/x"}, {"./m/../n/.", cwd + "/n"},
  };
  for (const Case& c : cases) EXPECT_EQ(disk::LexicalAbsolute(c.in), c.out) << c.in;
}

TEST(DiskLayer, CachedNamesFollowChangesOnDisk) {
  TempFolder dir;
  dir.Put("Dir/A.txt", "1");
  // The whole path is lowered, temporary folder included, so each part has to be matched without
  // regard to case.
  const std::string logical = filetest::Lower(dir.path()) + "/dir/a.txt";
  std::string real;
  EXPECT_TRUE(disk::Locate(logical, real));
  EXPECT_EQ(real, dir / "Dir/A.txt");

  // Renamed behind the cache's back: the next open finds the new name.
  ASSERT_EQ(std::rename((dir / "Dir/A.txt").c_str(), (dir / "Dir/a.TXT").c_str()), 0);
  // The cached "A.txt" no longer exists, so the open has to search the folder again.
  int fd = disk::OpenExisting(logical, O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  ASSERT_EQ(std::rename((dir / "Dir").c_str(), (dir / "DIR").c_str()), 0);
  fd = disk::OpenExisting(logical, O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  EXPECT_TRUE(disk::Locate(logical, real));
  EXPECT_EQ(real, dir / "DIR/a.TXT");

  // Gone: the system's error, and nothing found.
  ASSERT_EQ(::unlink((dir / "DIR/a.TXT").c_str()), 0);
  EXPECT_EQ(disk::OpenExisting(logical, O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(disk::Locate(logical, real));
  EXPECT_EQ(real, dir / "DIR/a.txt");  // the existing part in its case, the rest as given
}

TEST(DiskLayer, BackslashesAndLongNames) {
  std::string out;
  EXPECT_TRUE(disk::ToPosix("a\\b\\c", out));
  EXPECT_EQ(out, "a/b/c");
  EXPECT_FALSE(disk::ToPosix(std::string(5000, 'x').c_str(), out));
  EXPECT_EQ(errno, ENAMETOOLONG);
  // A path that is too long gives -2 here, but -1 from Stat below.
  EXPECT_EQ(disk::OpenForWrite(std::string(5000, 'x'), true, true), -2);
  struct stat st;
  EXPECT_EQ(disk::Stat(std::string(5000, 'x'), &st), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

}  // namespace
