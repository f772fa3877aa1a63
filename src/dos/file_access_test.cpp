#include "dos/file_access.h"

#include "dos/scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvfb::dos {
namespace {

// A new file gets the read and write its directory grants each class, never more, never what
// the umask says, and never a setuid, setgid or sticky bit.
TEST(FileAccessTest, ANewFileTakesItsModeFromItsDirectory) {
  struct Case {
    mode_t dir;
    mode_t file;
  };
  const Case cases[] = {{02770, 0660}, {0755, 0644}, {0700, 0600}, {02775, 0664},
                        {01777, 0666}, {0750, 0640}, {0311, 0200}};
  for (const Case &c : cases) {
    struct stat dir {};
    dir.st_mode = S_IFDIR | c.dir;
    dir.st_gid = 123;
    const FileAccess access = NewFileAccess(dir);
    EXPECT_EQ(access.mode, c.file) << std::oct << c.dir;
    EXPECT_EQ(access.group, 123u);
    EXPECT_FALSE(access.setOwner);
  }
}

TEST(FileAccessTest, TheModeIsSetWhateverTheUmask) {
  bbsdata::ScratchDir scratch;
  const std::string path = scratch.str() + "/new";
  const mode_t old = ::umask(077);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  ::umask(old);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  FileAccess access{st.st_uid, st.st_gid, 0664, false};
  EXPECT_TRUE(ApplyAccess(fd, access));
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  ::close(fd);
}

// A runner who owns what he replaces, in its group, loses no one anything.
TEST(FileAccessTest, ReplacingOnesOwnFileIsNeverRefused) {
  bbsdata::ScratchDir scratch;
  const std::string path = scratch.str() + "/mine";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::optional<FileAccess> access = ReplacementAccessOf(path);
  ASSERT_TRUE(access);
  EXPECT_TRUE(access->setOwner);
  EXPECT_EQ(AccessRefusalIn(*access, path, scratch.str()), "");
  EXPECT_FALSE(ReplacementAccessOf(scratch.str() + "/missing"));
}

} // namespace
} // namespace cvfb::dos
