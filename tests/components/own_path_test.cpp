/*
 * Checks the path that a running program reports for itself.
 */
#include "components/own_path.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace isp::components {
namespace {

TEST(OwnPath, NamesThisTestProgram) {
  const std::string path = OwnExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(std::filesystem::exists(path));
  // The comparison includes any extension, so renaming the test binary breaks it.
  EXPECT_EQ(std::filesystem::path(path).filename(), "components_tests");
}

}  // namespace
}  // namespace isp::components
