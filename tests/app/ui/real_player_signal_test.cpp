// Tavro ended by a signal while it has a real player: the built program in the usbdevfs bed
// gives the player's interface back to the kernel driver and exits with 128 + the signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/player_settings.h"
#include "tests/player/player_harness.h"
#include "tests/support/case_names.h"
#include "tests/support/source_tree.h"
#include "tests/support/usbdevfs_bed.h"

namespace {

namespace fs = std::filesystem;

class TavroStoppedBySignal : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        fs::create_directories(machine_.root() / "windows" / "inf");
        fs::copy_file(tests::sourceDir() / "driver" / "Velloc.inf",
                      machine_.root() / "windows" / "inf" / "Velloc.inf");
        player_ = platform::machine::openEmulatedPlayer(bedPlayers_.attach("bed", 4));
        bed_.plug(player_, player::kDefaultIdentity.vid, player::kDefaultIdentity.pid);
    }

    // Starts Tavro on the machine, without a display. The child only calls execve: this process
    // has threads.
    pid_t startTavro() const {
        const std::string program = (tests::binaryDir() / "bin" / "Tavro").string();
        std::vector<std::string> settings{
            "QT_QPA_PLATFORM=offscreen", "TAVRO_SYSTEM_ROOT=" + machine_.root().string(),
            "LSAN_OPTIONS=suppressions=" +
                (tests::sourceDir() / "tests" / "lsan-qt.supp").string() + ":print_suppressions=0"};
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view text(*variable);
            if (!text.starts_with("QT_QPA_PLATFORM=") && !text.starts_with("TAVRO_SYSTEM_ROOT=") &&
                !text.starts_with("LSAN_OPTIONS="))
                settings.emplace_back(text);
        }
        std::vector<char*> environment;
        for (auto& setting : settings)
            environment.push_back(setting.data());
        environment.push_back(nullptr);
        char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
        const pid_t child = ::fork();
        if (child == 0) {
            ::execve(program.c_str(), arguments, environment.data());
            ::_exit(127);
        }
        return child;
    }

    player::test::TempMachine machine_;
    player::test::TempMachine bedPlayers_;
    std::shared_ptr<player::EmulatedPlayer> player_;
    tavro_test::UsbdevfsBed bed_;
};

TEST_P(TavroStoppedBySignal, GivesTheInterfaceBackToTheKernelDriver) {
    const pid_t tavro = startTavro();
    ASSERT_GT(tavro, 0);
    // Tavro has taken the player over from the kernel's driver.
    bed_.waitForKernelDriver(false);
    ASSERT_EQ(::kill(tavro, GetParam()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(tavro, &status, 0), tavro);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());
    EXPECT_TRUE(bed_.kernelDriverBound());
    // The player answered everything, so it was not reset on the way out.
    EXPECT_EQ(bed_.portResets(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, TavroStoppedBySignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         tests::namedBy([](int signal) {
                             return std::string(sigabbrev_np(signal));
                         }));

}  // namespace
