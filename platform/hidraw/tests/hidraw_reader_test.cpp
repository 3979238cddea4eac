// The report reader's calls over a named pipe, whose descriptor polls and reads as a hidraw
// node's does for what the reader relies on: a read that finds nothing waits or answers EAGAIN,
// and the other end going away is a hang-up. (A real hidraw node is read in tests/vm.)
#include "platform/hidraw_reader.hpp"

#include "temp_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>

namespace platform::hidraw {
namespace {

class ReportReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkfifo(pipe_.c_str(), 0600), 0);
    auto opened = ReportReader::open(pipe_.string(), std::chrono::milliseconds(20));
    ASSERT_TRUE(opened) << opened.error();
    reader_.emplace(std::move(*opened));
    device_ = ::open(pipe_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(device_, 0);
  }
  void TearDown() override {
    if (device_ >= 0) ::close(device_);
  }
  void send(std::initializer_list<std::uint8_t> bytes) {
    const std::vector<std::uint8_t> report(bytes);
    ASSERT_EQ(::write(device_, report.data(), report.size()), static_cast<ssize_t>(report.size()));
  }

  vantorel::testing::TempFolder folder_{"hidraw-reader"};
  std::filesystem::path pipe_ = folder_.path() / "hidraw0";
  std::optional<ReportReader> reader_;
  int device_ = -1;
  std::array<std::uint8_t, 8> buffer_{};
};

TEST_F(ReportReaderTest, TakeNeverWaitsAndAWaitEndsWithAReportOrTheTick) {
  EXPECT_EQ(reader_->take(buffer_), 0u);
  EXPECT_EQ(reader_->wait(buffer_), 0u);  // the tick
  send({1, 2, 3});
  EXPECT_EQ(reader_->wait(buffer_), 3u);
  EXPECT_EQ(buffer_[2], 3);
  send({4, 5});
  EXPECT_EQ(reader_->take(buffer_), 2u);
  EXPECT_EQ(buffer_[0], 4);
  EXPECT_EQ(reader_->take(buffer_), 0u);
}

TEST_F(ReportReaderTest, AHangUpIsAGoneDeviceAndAMissingNodeSaysWhy) {
  ::close(device_);
  device_ = -1;
  const auto read = reader_->wait(buffer_);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().gone);
  EXPECT_EQ(read.error().text, "device disconnected");

  const auto missing = ReportReader::open((folder_.path() / "hidraw9").string(), std::chrono::milliseconds(20));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace platform::hidraw
