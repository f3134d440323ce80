#include "skw-bridge-conn/src/device_id.h"

#include "tests/support/node_oracle.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace skw {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A UUID source that hands out a fixed value and counts its uses.
struct FixedUuid {
  std::optional<std::string> value;
  int calls = 0;
  UuidSource source() {
    return [this] {
      ++calls;
      return value;
    };
  }
};

const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

class DeviceIdTest : public ::testing::Test {
 protected:
  std::string dir() const { return temp_.path().string(); }
  std::filesystem::path file() const { return temp_.path() / "device-id"; }
  testing::TempDir temp_;
  FixedUuid uuid_{"11111111-2222-4333-8444-555555555555"};
};

TEST_F(DeviceIdTest, AStoredIdentifierIsReadAndTrimmed) {
  struct Case {
    std::string content;
    std::string id;
  } cases[] = {
      {"abc-123\n", "abc-123"},
      {"abc-123", "abc-123"},
      {"  abc 123\r\n\r\n", "abc 123"},
      {"\xFF"
       "abc\n",
       "\xEF\xBF\xBD"
       "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    temp_.write("device-id", c.content);
    auto id = load_or_create_device_id(dir(), uuid_.source());
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, c.id);
    EXPECT_EQ(read_text(file()), c.content);  // left as it was
  }
  EXPECT_EQ(uuid_.calls, 0);
}

TEST_F(DeviceIdTest, AMissingFileGetsANewIdentifier) {
  auto id = load_or_create_device_id(dir(), uuid_.source());
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(read_text(file()), "11111111-2222-4333-8444-555555555555");
  // The next start reads the same identifier.
  FixedUuid other{"99999999-2222-4333-8444-555555555555"};
  EXPECT_EQ(load_or_create_device_id(dir(), other.source()), *id);
  EXPECT_EQ(other.calls, 0);
}

TEST_F(DeviceIdTest, AnUnreadableFileIsReplacedByANewIdentifier) {
  std::filesystem::create_directory(file());  // reading a directory fails, and so does the write
  auto id = load_or_create_device_id(dir(), uuid_.source());
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "11111111-2222-4333-8444-555555555555");
}

TEST_F(DeviceIdTest, AnEmptyFileGetsANewIdentifier) {
  for (std::string content : {"", " \n\t\r\n"}) {
    temp_.write("device-id", content);
    auto id = load_or_create_device_id(dir(), uuid_.source());
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(read_text(file()), "11111111-2222-4333-8444-555555555555");
  }
}

TEST_F(DeviceIdTest, NoRandomSourceFails) {
  FixedUuid none{std::nullopt};
  auto id = load_or_create_device_id(dir(), none.source());
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "난수를 만들지 못했습니다");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(DeviceIdTest, TheSystemRandomSourceMakesAVersion4Uuid) {
  auto id = load_or_create_device_id(dir());
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(std::regex_match(*id, kUuidV4)) << *id;
}

TEST(FolderDeviceId, DeviceIdThenTwelveHexDigitsOfThePathDigest) {
  std::vector<std::string> paths{"/Users/me/project", "/tmp/\xED\x95\x9C \"q\"", ""};
  boost::json::array in;
  for (const auto& p : paths) in.push_back(boost::json::string(p));
  auto expected = testing::node_eval(
      "const c = require('crypto');"
      "return input.map(p => 'dev-r-' + c.createHash('sha256').update(p, 'utf8').digest('hex').slice(0, "
      "12));",
      in);
  ASSERT_TRUE(expected.is_array());
  for (std::size_t i = 0; i < paths.size(); ++i)
    EXPECT_EQ(folder_device_id("dev", paths[i]), std::string(expected.as_array()[i].as_string()));
}

TEST(InstanceId, OneVersion4UuidForTheProcess) {
  auto first = instance_id();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::regex_match(*first, kUuidV4)) << *first;
  EXPECT_EQ(instance_id(), first);
}

}  // namespace
}  // namespace skw
