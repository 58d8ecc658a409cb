// Opens of one pipe respect each other's share modes: an open that would take access another
// open does not share, or refuse access another open holds, fails with ERROR_SHARING_VIOLATION.
#include <gtest/gtest.h>

#include <string>

#include "platform/user/devices.h"
#include "platform/user/messages.h"
#include "tests/driver/player_machine_fixture.h"

namespace {

using namespace tavro_test;

class ShareModes : public PlayerMachineTest {
protected:
    // Uses path_ as set by bootAndFind and returns the raw handle, which the caller wraps in
    // OpenHandle so that it is closed on every exit path.
    HANDLE open(const std::string& suffix, DWORD access, DWORD share) {
        return CreateFileA((path_ + suffix).c_str(), access, share, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    }
    void bootAndFind() {
        boot();
        path_ = findInterfacePath();
        ASSERT_FALSE(path_.empty());
    }

    std::string path_;
};

constexpr DWORD readWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

TEST_F(ShareModes, ASecondOpenOfAPipeGetsOnlyWhatTheFirstShares) {
    bootAndFind();
    struct Case {
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool secondOpens;
    };
    // Each row expects the second open to succeed only when each open's access is within what the
    // other shares. Example: the fourth row fails because the first shares only read and the
    // second asks for write. The fifth row fails because the first holds read and the second
    // shares only write. In the last two rows, an open with no access goes through either way.
    constexpr Case cases[] = {
        {readWrite, shareAll, readWrite, shareAll, true},
        {readWrite, 0, GENERIC_READ, shareAll, false},
        {readWrite, FILE_SHARE_READ, GENERIC_READ, shareAll, true},
        {readWrite, FILE_SHARE_READ, GENERIC_WRITE, shareAll, false},
        {GENERIC_READ, shareAll, readWrite, FILE_SHARE_WRITE, false},
        {GENERIC_READ, shareAll, GENERIC_WRITE, FILE_SHARE_READ, true},
        {0, 0, readWrite, shareAll, true},
        {readWrite, 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstAccess << '/' << c.firstShare << " then "
                                        << c.secondAccess << '/' << c.secondShare);
        OpenHandle first{open("\\PIPE00", c.firstAccess, c.firstShare)};
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        // Cleared so that the error checked below can only come from this open.
        SetLastError(ERROR_SUCCESS);
        OpenHandle second{open("\\PIPE00", c.secondAccess, c.secondShare)};
        if (c.secondOpens) {
            EXPECT_NE(second, INVALID_HANDLE_VALUE);
            EXPECT_TRUE(second.close());
        } else {
            EXPECT_EQ(second, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
        EXPECT_TRUE(first.close());
    }
}

TEST_F(ShareModes, AnExclusiveOpenHoldsOnlyItsOwnPipeAndOnlyUntilItIsClosed) {
    bootAndFind();
    OpenHandle exclusive{open("\\PIPE00", readWrite, 0)};
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    // The same pipe under the other prefix and in other letters is the same pipe.
    std::string other = path_ + "\\pipe00";
    // Interface paths start with "\\?\" or "\\.\", so index 2 is the prefix character, swapped
    // here. The lowercase "pipe00" also tests that letter case makes no difference.
    other[2] = other[2] == '?' ? '.' : '?';
    EXPECT_EQ(
        CreateFileA(other.c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

    // A different pipe of the same device is not held by the exclusive open.
    OpenHandle otherPipe{open("\\PIPE01", readWrite, shareAll)};
    EXPECT_NE(otherPipe, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(otherPipe.close());

    EXPECT_TRUE(exclusive.close());
    // Once the exclusive handle closes, a shared open of the same pipe goes through again.
    OpenHandle again{open("\\PIPE00", readWrite, shareAll)};
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(again.close());
}

}  // namespace
