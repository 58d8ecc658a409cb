/*
 * Checks how GetPrivateProfileStringA reads an INI file: one value looked up by section and key
 * names in any case, the fallback when the key, the section or the file is missing, values cut to
 * fit the buffer, and the section or key names listed when section or key is null. The fixture
 * writes a small two-section profile into a temporary folder and reads it through a backslash
 * Windows name, with a guard mark on each side of the buffer to catch writes past its end. Two
 * further tests cover a bare file name looked up in the Windows directory and a zero-sized buffer.
 */
#include "platform/setup/private_profile.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/setup/windows_directory.h"
#include "platform/user/messages.h"
#include "tests/platform/setup/temp_folder.h"
#include "tests/support/case_names.h"

namespace {

// Two sections so that the name lists have more than one entry and a key of the second section can
// be shown missing from the first.
constexpr const char* kProfile =
    "[Drovane]\n"
    "VIDPID=1234abcd\n"
    "Bulk=vt316\n"
    "[Other]\n"
    "A=1\n";

class PrivateProfile : public testing::Test {
protected:
    PrivateProfile() { setup_test::writeFile(path_, kProfile); }

    // Reads with a buffer of size characters, guarded by marks on both sides.
    std::string read(const char* section, const char* key, const char* fallback, DWORD size,
                     DWORD* result) {
        // The string holds size + 2 characters: the call writes from offset 1 for size characters,
        // so the first and last '#' stay only if nothing lands outside that window. The substring
        // returned is the window itself, nulls included.
        std::string buffer(size + 2, '#');
        *result = GetPrivateProfileStringA(section, key, fallback, buffer.data() + 1, size,
                                           windowsName_.c_str());
        EXPECT_EQ(buffer.front(), '#');
        EXPECT_EQ(buffer.back(), '#') << "nothing is written past the buffer";
        return buffer.substr(1, size);
    }

    setup_test::TempFolder folder_;
    std::filesystem::path path_ = folder_.path() / "SetupMP3.ini";
    // A Windows file name with backslashes names the same file.
    std::string windowsName_ = folder_.path().string() + "\\SetupMP3.ini";
};

struct ValueCase {
    const char* section;
    const char* key;
    const char* fallback;
    DWORD size;
    const char* expected;
};

class ProfileValue : public PrivateProfile, public testing::WithParamInterface<ValueCase> {};

TEST_P(ProfileValue, CopiesTheValueOrTheDefaultCutToTheBuffer) {
    const auto& c = GetParam();
    DWORD result = 0;
    const std::string buffer = read(c.section, c.key, c.fallback, c.size, &result);
    // The text up to the first null, which is what the call copied.
    const std::string copied(buffer.c_str());
    EXPECT_EQ(copied, c.expected);
    EXPECT_EQ(result, copied.size()) << "the result counts the characters copied";
    EXPECT_LT(result, c.size) << "the null always fits";
}

// Worked cases: size 9 fits all 8 characters of "1234abcd" plus the null, while size 8 keeps 7 and
// the null; size 1 leaves room only for the null. A missing key with size 5 gives "0000". The
// fallback "vt316   " loses its trailing spaces, a null fallback gives an empty string, and a
// missing section falls back like a missing key.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileValue,
                         testing::Values(ValueCase{"Drovane", "VIDPID", "00000000", 30, "1234abcd"},
                                         ValueCase{"DROVANE", "vidpid", "00000000", 30, "1234abcd"},
                                         ValueCase{"Drovane", "VIDPID", "00000000", 9, "1234abcd"},
                                         ValueCase{"Drovane", "VIDPID", "00000000", 8, "1234abc"},
                                         ValueCase{"Drovane", "VIDPID", "00000000", 1, ""},
                                         ValueCase{"Drovane", "Missing", "00000000", 30,
                                                   "00000000"},
                                         ValueCase{"Drovane", "Missing", "00000000", 5, "0000"},
                                         ValueCase{"Drovane", "Missing", "vt316   ", 30, "vt316"},
                                         ValueCase{"Drovane", "Missing", nullptr, 30, ""},
                                         ValueCase{"Missing", "Bulk", "dflt", 30, "dflt"}),
                         ::tests::namedBy([](const ValueCase& c) {
                             return std::string(c.section) + " " + c.key + " length " +
                                    std::to_string(c.size) + " default " +
                                    (c.fallback != nullptr ? c.fallback : "null");
                         }));

TEST_F(PrivateProfile, AValueLongerThanTheBufferTellsItByTheResult) {
    // The value is rewritten as 40 characters so that it cannot fit the 30-character buffer.
    setup_test::writeFile(path_, "[Drovane]\nBulk=" + std::string(40, 'b') + "\n");
    DWORD result = 0;
    const std::string buffer = read("Drovane", "Bulk", "vt316", 30, &result);
    // 29 characters and the null fill the 30-character buffer, so a full buffer returns size - 1.
    EXPECT_EQ(result, 29u) << "size - 1 says the value may have been cut";
    EXPECT_EQ(std::string(buffer.c_str()), std::string(29, 'b'));
}

TEST_F(PrivateProfile, ListsSectionAndKeyNamesAsDoubleNullTerminatedLists) {
    DWORD result = 0;
    // Null section and key list the section names. "Drovane\0Other\0\0" is 15 bytes; the result,
    // 14, counts each name's null but not the closing one, hence the result + 1 bytes compared.
    std::string buffer = read(nullptr, nullptr, "x", 30, &result);
    EXPECT_EQ(buffer.substr(0, result + 1), std::string("Drovane\0Other\0\0", 15));
    EXPECT_EQ(result, 14u);
    // A named section with a null key lists that section's keys; the lowercase name still finds
    // "Drovane", and Other's key A is not listed.
    buffer = read("drovane", nullptr, "x", 30, &result);
    EXPECT_EQ(buffer.substr(0, result + 1), std::string("VIDPID\0Bulk\0\0", 13));
    EXPECT_EQ(result, 12u);
}

TEST_F(PrivateProfile, ACutNameListEndsWithTwoNullsAndReturnsSizeMinusTwo) {
    DWORD result = 0;
    // With 10 characters, "Drovane" and its null take 8, "Other" no longer fits and the list is
    // closed early; the result is 8, size - 2, and the rest of the window holds nulls.
    const std::string buffer = read(nullptr, nullptr, "x", 10, &result);
    EXPECT_EQ(result, 8u);
    EXPECT_EQ(buffer, std::string("Drovane\0\0\0", 10));
}

TEST_F(PrivateProfile, AMissingFileGivesTheDefaultAndSaysWhy) {
    std::filesystem::remove(path_);
    // Cleared first, so the error checked below can only come from the read.
    SetLastError(ERROR_SUCCESS);
    DWORD result = 0;
    EXPECT_EQ(std::string(read("Drovane", "Bulk", "vt316", 30, &result).c_str()), "vt316");
    EXPECT_EQ(result, 5u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(PrivateProfileLocation, ABareFileNameIsLookedForInTheWindowsDirectory) {
    setup_test::TempFolder root;
    setup_test::ScopedEnvironment environment("TAVRO_SYSTEM_ROOT", root.path().string());
    setup_test::writeFile(root.path() / "windows" / "SetupMP3.ini", kProfile);
    std::array<char, 30> buffer{};
    // The bare name "SetupMP3.ini" is found under <root>/windows, the root coming from
    // TAVRO_SYSTEM_ROOT.
    EXPECT_EQ(GetPrivateProfileStringA("Drovane", "Bulk", "", buffer.data(), buffer.size(),
                                       "SetupMP3.ini"),
              5u);
    EXPECT_STREQ(buffer.data(), "vt316");
}

TEST(PrivateProfileLocation, AZeroSizedBufferIsLeftAlone) {
    char untouched = '#';
    // With size 0 nothing is written, not even the null, and 0 is returned; the file named need
    // not exist.
    EXPECT_EQ(GetPrivateProfileStringA("Drovane", "Bulk", "vt316", &untouched, 0, "x.ini"), 0u);
    EXPECT_EQ(untouched, '#');
}

}  // namespace
