/*
 * Checks FormatMessageA with system message text: the text placed in a block the call allocates
 * and the caller frees with LocalFree, or copied into the caller's buffer, and the call failing
 * for a code with no text or a buffer too small for the text.
 */
#include "platform/user/error_text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/user/messages.h"

namespace {

// IGNORE_INSERTS leaves any inserts in the system text as they are, so no argument list is passed.
constexpr DWORD kSystemText = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

TEST(FormatMessage, GivesTheSystemTextInAnAllocatedBlockOrTheCallersBuffer) {
    char* allocated = nullptr;
    // With ALLOCATE_BUFFER, the buffer argument is the address of a char pointer that receives the
    // block, and a size of 0 asks for no minimum.
    const DWORD length = FormatMessageA(
        kSystemText | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_FILE_NOT_FOUND,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&allocated), 0, nullptr);
    ASSERT_NE(allocated, nullptr);
    const std::string text = allocated;
    // LocalFree returns null when the block is freed.
    EXPECT_EQ(LocalFree(allocated), nullptr);
    // The length counts the characters without the null; the system text ends with "\r\n".
    EXPECT_EQ(length, text.size());
    EXPECT_EQ(text, "The system cannot find the file specified.\r\n");

    std::array<char, 64> buffer{};
    const DWORD copied = FormatMessageA(kSystemText, nullptr, ERROR_SUCCESS, 0, buffer.data(),
                                        buffer.size(), nullptr);
    EXPECT_EQ(copied, std::string(buffer.data()).size());
    EXPECT_EQ(std::string(buffer.data()), "The operation completed successfully.\r\n");
}

TEST(FormatMessage, FailsForACodeWithoutTextAndForASmallBuffer) {
    // The first two bytes are marks that show whether a failed call wrote anything.
    std::array<char, 8> buffer{'#', '#'};
    EXPECT_EQ(
        FormatMessageA(kSystemText, nullptr, 0xE0000100, 0, buffer.data(), buffer.size(), nullptr),
        0u);
    EXPECT_EQ(GetLastError(), 317u);
    // The text for ERROR_ACCESS_DENIED does not fit 8 characters, so the call fails rather than
    // cutting it and leaves the buffer alone.
    EXPECT_EQ(FormatMessageA(kSystemText, nullptr, ERROR_ACCESS_DENIED, 0, buffer.data(),
                             buffer.size(), nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buffer[0], '#');
}

}  // namespace
