/*
 * Checks reading user records by number and the limits on the names inside them. The file tests
 * write three patterned records and compare what ReadUserRecord returns, what it leaves in the
 * caller's record and what it does to lastIoResult. The field tests fill a record in memory with
 * one letter, so a name that runs too far or overwrites too much shows up.
 */
#include "dos/scratch_dir.h"
#include "bbsdata/user_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace cvfb::bbsdata {
namespace {

// Nonzero, so a refused read that reset lastIoResult to 0 would be noticed.
constexpr uint16_t kSentinel = 77;

// The filler depends on both the user and the offset, so a read from a wrong position fails the
// comparison: byte 100 of user 1 is (13 + 300 + 5) & 0xFF = 62. The names go in with their length
// bytes at 0 and 15.
std::string FixtureUser(int n) {
  std::string bytes(255, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((n * 13 + i * 3 + 5) & 0xFF);
  }
  const std::string first = "FIRST" + std::to_string(n);
  const std::string last = "LAST" + std::to_string(n);
  bytes[0] = static_cast<char>(first.size());
  bytes.replace(1, first.size(), first);
  bytes[15] = static_cast<char>(last.size());
  bytes.replace(16, last.size(), last);
  return bytes;
}

class UserRecordTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    // UserCount() is 5 but the file holds only records 0 to 2, so user 3 passes the range check
    // and fails in the read itself.
    config_.wordValues[11] = 5;
    // This is UserDir(); the file name is appended directly, so the separator must be present.
    config_.dirs[3] = scratch_.str() + "/";
    std::string bytes;
    for (int n = 0; n < 3; ++n) {
      bytes += FixtureUser(n);
    }
    scratch_.write("userlog.cvn", bytes);
  }

  ScratchDir scratch_;
  SystemConfig config_;
  dos::Dos dos_{dos::EnvironmentFromMap({})};
};

TEST_F(UserRecordTest, UserOneIsReadFromOffset255) {
  UserRecord record;
  ASSERT_TRUE(ReadUserRecord(dos_, config_, 1, record));
  EXPECT_EQ(dos_.lastIoResult, 0);
  EXPECT_EQ(BytesOf(record), FixtureUser(1));
  EXPECT_EQ(record.firstName.get(), "FIRST1");
  EXPECT_EQ(record.lastName(), "LAST1");
}

TEST_F(UserRecordTest, RefusedUsersReadNothing) {
  struct Case {
    const char *name;
    int16_t user, userCount;
    bool emptyDir;
  };
  for (const Case &c : {Case{"user 0", 0, 5, false}, Case{"negative user", -1, 5, false},
                        Case{"above the count", 6, 5, false}, Case{"no users", 1, 0, false},
                        Case{"empty UserDir", 1, 5, true}}) {
    SCOPED_TRACE(c.name);
    SystemConfig config = config_;
    config.wordValues[11] = c.userCount;
    if (c.emptyDir) {
      config.dirs[3].clear();
    }
    UserRecord record;
    record.firstName.set("kept");
    dos_.lastIoResult = kSentinel;
    EXPECT_FALSE(ReadUserRecord(dos_, config, c.user, record));
    EXPECT_EQ(dos_.lastIoResult, kSentinel);
    EXPECT_EQ(record.firstName.get(), "kept");
  }
}

TEST_F(UserRecordTest, ShortOrMissingFileFailsAndLeavesTheBuffer) {
  UserRecord record;
  record.firstName.set("kept");
  // User 3 would start at 3 * 255 = 765, exactly the end of the file.
  EXPECT_FALSE(ReadUserRecord(dos_, config_, 3, record));
  EXPECT_NE(dos_.lastIoResult, 0);
  EXPECT_EQ(record.firstName.get(), "kept");

  std::filesystem::remove(scratch_.path() / "userlog.cvn");
  EXPECT_FALSE(ReadUserRecord(dos_, config_, 1, record));
  EXPECT_NE(dos_.lastIoResult, 0);
  EXPECT_EQ(record.firstName.get(), "kept");
}

TEST(UserRecordFieldsTest, LastNameNeverReadsPastTheRecord) {
  UserRecord record;
  std::memcpy(&record, std::string(sizeof record, 'n').data(), sizeof record);
  record.rest.bytes[0] = 255;
  // 239 is what remains of the 255 bytes after offset 15 and the length byte.
  EXPECT_EQ(record.lastName(), std::string(239, 'n'));
  record.rest.bytes[0] = 200;
  EXPECT_EQ(record.lastName().size(), 200u);
  record.firstName.bytes[0] = 200;
  // The first name is likewise held to its capacity of 14.
  EXPECT_EQ(record.firstName.get(), std::string(14, 'n'));
}

TEST(UserRecordFieldsTest, SetLastNameKeepsTheBytesBehind) {
  UserRecord record;
  std::memcpy(&record, std::string(sizeof record, 'z').data(), sizeof record);
  record.setLastName("DOE");
  EXPECT_EQ(record.lastName(), "DOE");
  // Index 0 is the length and 1 to 3 hold \"DOE\", so 4 is the first byte that must survive.
  EXPECT_EQ(record.rest.bytes[4], 'z');
  record.setLastName(std::string(300, 'q'));
  EXPECT_EQ(record.lastName(), std::string(239, 'q'));
}

} // namespace
} // namespace cvfb::bbsdata
