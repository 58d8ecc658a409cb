// Two programs on one simulated machine: a player belongs to the one that plugged it in first,
// the other sees it as absent and learns which process has it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <utility>

#include "platform/machine/machine.h"
#include "platform/machine/player_folders.h"
#include "tests/driver/player_machine_fixture.h"
#include "tests/support/source_tree.h"

extern char** environ;

namespace {

using namespace tavro_test;

// The second program, with a pipe to its input and one from its output.
class SecondProgram {
public:
    explicit SecondProgram(const std::filesystem::path& root) {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        const std::string program = (tests::binaryDir() / "bin" / "second_machine").string();
        const std::string rootText = root.string();
        std::array<char*, 3> arguments{const_cast<char*>(program.c_str()),
                                       const_cast<char*>(rootText.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        input_ = toChild[1];
        output_ = fromChild[0];
    }
    ~SecondProgram() { finish(); }
    SecondProgram(const SecondProgram&) = delete;
    SecondProgram& operator=(const SecondProgram&) = delete;

    pid_t pid() const { return pid_; }

    // The number of players it found once booted; -1 when it said nothing.
    int playersFound() {
        char digit = 0;
        return ::read(output_, &digit, 1) == 1 ? digit - '0' : -1;
    }

    // Ends its input and waits for it; its exit status.
    int finish() {
        if (input_ >= 0)
            ::close(std::exchange(input_, -1));
        if (output_ >= 0)
            ::close(std::exchange(output_, -1));
        int status = -1;
        if (pid_ > 0 && ::waitpid(std::exchange(pid_, -1), &status, 0) < 0)
            status = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

class TwoProcesses : public PlayerMachineTest {};

TEST_F(TwoProcesses, PlayerPluggedInHereIsAbsentForTheSecondProgram) {
    boot();
    ASSERT_FALSE(findInterfacePath().empty());
    EXPECT_EQ(platform::machine::playerHolder(folder_), static_cast<long>(::getpid()));
    SecondProgram second(root_);
    ASSERT_GT(second.pid(), 0);
    EXPECT_EQ(second.playersFound(), 0);
    EXPECT_EQ(second.finish(), 0);
    // This process still has the player.
    EXPECT_FALSE(findInterfacePath().empty());
}

TEST_F(TwoProcesses, PlayerHeldByTheSecondProgramIsAbsentHereUntilItLetsGo) {
    SecondProgram second(root_);
    ASSERT_GT(second.pid(), 0);
    ASSERT_EQ(second.playersFound(), 1);
    EXPECT_EQ(platform::machine::playerHolder(folder_), static_cast<long>(second.pid()));
    boot();
    EXPECT_TRUE(findInterfacePath().empty());
    const long secondPid = second.pid();
    EXPECT_EQ(second.finish(), 0);
    // Let go: nobody holds the player, or this process's watcher has taken it already.
    const auto holder = platform::machine::playerHolder(folder_);
    EXPECT_TRUE(!holder || *holder == static_cast<long>(::getpid())) << *holder;
    EXPECT_NE(holder, secondPid);
    platform::machine::rescanMachine();
    EXPECT_FALSE(findInterfacePath().empty());
    EXPECT_EQ(platform::machine::playerHolder(folder_), static_cast<long>(::getpid()));
}

}  // namespace
