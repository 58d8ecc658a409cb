/*
 * Checks how platform::setup::systemRoot picks the system root from the environment, and that
 * GetWindowsDirectoryA reports the windows folder under that root. TAVRO_SYSTEM_ROOT wins when it
 * is set and not empty; otherwise XDG_DATA_HOME/tavro/system is used, then
 * HOME/.local/share/tavro/system, and with no HOME a path relative to the current folder.
 * GetWindowsDirectoryA follows the buffer-size rule: the length without the null when it fits, the
 * size needed with the null when it does not.
 */
#include "platform/setup/windows_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/user/messages.h"
#include "tests/platform/setup/temp_folder.h"

namespace {

// One way the environment may name the system root; a null value is an unset variable.
struct RootCase {
    // The test's name, shown by the name generator below.
    const char* name;
    const char* tavroSystemRoot;
    const char* xdgDataHome;
    const char* home;
    const char* expected;
};

class SystemRoot : public testing::TestWithParam<RootCase> {};

TEST_P(SystemRoot, FollowsTheOneRule) {
    const RootCase& c = GetParam();
    setup_test::ScopedEnvironment root("TAVRO_SYSTEM_ROOT", c.tavroSystemRoot);
    setup_test::ScopedEnvironment data("XDG_DATA_HOME", c.xdgDataHome);
    setup_test::ScopedEnvironment home("HOME", c.home);
    EXPECT_EQ(platform::setup::systemRoot(), std::filesystem::path(c.expected));
}

// An empty string counts as unset, so EmptyRootIsUnset falls through to XDG_DATA_HOME and
// EmptyDataHomeIsUnset falls through to HOME.
INSTANTIATE_TEST_SUITE_P(
    Environments, SystemRoot,
    testing::Values(RootCase{"GivenRoot", "/given", "/data", "/home/u", "/given"},
                    RootCase{"DataHome", nullptr, "/data", "/home/u", "/data/tavro/system"},
                    RootCase{"EmptyRootIsUnset", "", "/data", "/home/u", "/data/tavro/system"},
                    RootCase{"Home", nullptr, nullptr, "/home/u",
                             "/home/u/.local/share/tavro/system"},
                    RootCase{"EmptyDataHomeIsUnset", nullptr, "", "/home/u",
                             "/home/u/.local/share/tavro/system"},
                    RootCase{"NoHome", nullptr, nullptr, nullptr, "./.local/share/tavro/system"}),
    [](const testing::TestParamInfo<RootCase>& tested) { return std::string(tested.param.name); });

TEST(WindowsDirectory, IsWindowsUnderTheSystemRootAndTellsTheSizeItNeeds) {
    setup_test::TempFolder root;
    setup_test::ScopedEnvironment environment("TAVRO_SYSTEM_ROOT", root.path().string());
    const std::string expected = (root.path() / "windows").string();
    // Exactly the length plus one for the null, the smallest buffer that fits.
    std::vector<char> buffer(expected.size() + 1, '#');
    EXPECT_EQ(GetWindowsDirectoryA(buffer.data(), static_cast<UINT>(buffer.size())),
              expected.size());
    EXPECT_EQ(std::string(buffer.data()), expected);

    // One byte short: the call returns the size it needs, null included, and leaves every '#'
    // untouched.
    std::vector<char> small(expected.size(), '#');
    EXPECT_EQ(GetWindowsDirectoryA(small.data(), static_cast<UINT>(small.size())),
              expected.size() + 1)
        << "a buffer without room for the null gets the size it needs";
    EXPECT_EQ(std::string(small.begin(), small.end()), std::string(small.size(), '#'));
}

}  // namespace
