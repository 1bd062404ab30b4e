/*
 * Holds the version in the public header to the one CMake passes in, when the test is compiled and
 * again when it runs, and checks that the linked library reports it too.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <service/version.hpp>

namespace service {
namespace {

// The package's version as CMake's project() declares it.
constexpr std::string_view kProjectVersion = SERVICE_PROJECT_VERSION;

static_assert(kVersion == kProjectVersion, "version.hpp is out of date with project()");

TEST(LibraryVersion, HeaderCarriesTheProjectVersion) {
  EXPECT_EQ(kVersion, kProjectVersion);
  // Major 1, minor 2 and patch 3 must read 1.2.3.
  EXPECT_EQ(std::string(kVersion), std::to_string(kVersionMajor) + '.' +
                                       std::to_string(kVersionMinor) + '.' +
                                       std::to_string(kVersionPatch));
}

TEST(LibraryVersion, LinkedLibraryReportsTheHeadersVersion) {
  EXPECT_EQ(version(), kVersion);
}

}  // namespace
}  // namespace service
