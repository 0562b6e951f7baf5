#include "app/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace isp::app {
namespace {

// Only a regular file is a log: a FIFO is refused at once rather than waited on (nothing may
// ever read it), a device such as /dev/full rather than losing the log; a file is added to.
TEST(LogFile, OnlyARegularFileIsOpenedAndNothingWaits) {
  isp::testing::TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/full"), std::string("/dev/null")}) {
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LogFile::Open(path, why), nullptr) << path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << path;
    EXPECT_NE(why.find("FIFO"), std::string::npos) << path << ": " << why;
  }
  const std::string file = dir.File("run.log");
  std::ofstream(file) << "earlier run\n";
  std::string why;
  auto log = LogFile::Open(file, why);
  ASSERT_NE(log, nullptr) << why;
  log->Stream() << "this run\n" << std::flush;
  EXPECT_EQ(log->Failure(), "");
  log.reset();
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "earlier run\nthis run\n");
}

}  // namespace
}  // namespace isp::app
