// "tavroctl" on a real player: the built binary in a umockdev bed, where the real libusb code
// opens a usbdevfs node whose requests an emulated player of this test answers. The player's
// medium is checked with mtools, as with an emulated player on the simulated bus.
#include <gtest/gtest.h>
#include <libusb.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/machine/libusb_device.h"
#include "platform/machine/player_folders.h"
#include "platform/machine/player_settings.h"
#include "tests/player/player_harness.h"
#include "tests/support/source_tree.h"
#include "tests/support/usbdevfs_bed.h"
#include "usb/player_descriptors.h"

namespace {

namespace fs = std::filesystem;
using player::test::quoted;
using player::test::readFileBytes;
using player::test::runTool;
using player::test::ToolResult;
using player::test::writeFileBytes;

// Name under which tavroctl lists the player in the usbdevfs bed. Tests pass it to --player and
// expect it to open that player's "players" line, followed by its port path 1-2.
constexpr const char* kRealName = "usb-1-2";

// machine_ is the system root given to every tavroctl run. bedPlayers_ is a second temporary
// machine that holds only the bed's player folder, so that player's medium is kept apart from the
// emulated players attached under machine_.
class TavroctlRealPlayer : public ::testing::Test {
protected:
    // Runs before each test: it places Velloc.inf under the machine root's windows/inf, opens the
    // bed player's folder as an emulated player, plugs it into the bed, and makes the pc folder
    // that transfers read from and write to.
    void SetUp() override {
        fs::create_directories(machine_.root() / "windows" / "inf");
        fs::copy_file(tests::sourceDir() / "driver" / "Velloc.inf",
                      machine_.root() / "windows" / "inf" / "Velloc.inf");
        folder_ = bedPlayers_.attach("bed", 4);
        player_ = platform::machine::openEmulatedPlayer(folder_);
        // Plugged under the default identity's vid and pid. The holding test opens it through
        // libusb by these same values, and listings show it as 7ab0:0301.
        bed_.plug(player_, player::kDefaultIdentity.vid, player::kDefaultIdentity.pid);
        pc_ = machine_.root() / "pc";
        fs::create_directories(pc_);
    }
    // Builds one shell line that sets TAVRO_SYSTEM_ROOT for that process only, then runs the built
    // binary with the arguments. The variable assignment comes first, so a prefix such as env can
    // still take it as an assignment.
    std::string command(const std::string& arguments) const {
        return "TAVRO_SYSTEM_ROOT=" + quoted(machine_.root()) + " " +
               quoted(tests::binaryDir() / "bin" / "tavroctl") + " " + arguments;
    }
    ToolResult run(const std::string& arguments) const { return runTool(command(arguments)); }
    // Reads the medium directly with mtools rather than through tavroctl, so the tests check what
    // the player really stored. mdir -b prints bare names, and tests search this text for a name.
    std::string onFlash(const fs::path& folder) const {
        return runTool("mdir -b -i " + quoted(folder / "flash.img") + " ::").output;
    }
    // Copies one file out of the image into the machine root as copy-<name>. mcopy -n overwrites
    // without asking. A failed copy is an EXPECT, not an ASSERT, so the caller's byte comparison
    // still runs and also fails.
    std::vector<std::uint8_t> fromFlash(const fs::path& folder, const std::string& name) const {
        const fs::path copy = machine_.root() / ("copy-" + name);
        EXPECT_EQ(runTool("mcopy -n -i " + quoted(folder / "flash.img") + " ::" + name + " " +
                          quoted(copy))
                      .status,
                  0);
        return readFileBytes(copy);
    }
    // Writes size patterned bytes for the given seed under pc_ and returns the path, ready to pass
    // to download.
    fs::path pcFile(const std::string& name, std::size_t size, unsigned seed) const {
        writeFileBytes(pc_ / name, player::test::patternBytes(size, seed));
        return pc_ / name;
    }

    player::test::TempMachine machine_;
    player::test::TempMachine bedPlayers_;
    fs::path folder_;
    // Kept so tests can give the bed's player a fault plan directly and later ask whether it was
    // detached.
    std::shared_ptr<player::EmulatedPlayer> player_;
    fs::path pc_;
    // Declared last, so it is destroyed first, before the player and the temporary folders it
    // serves.
    tavro_test::UsbdevfsBed bed_;
};

// Searching for the two lines joined together requires the real player's line to come directly
// before p1's. The fields are tab-separated: name, kind, location, identity, and whether it can be
// used.
TEST_F(TavroctlRealPlayer, PlayersListsTheRealPlayerBesideTheEmulatedOne) {
    machine_.attach("p1", 4);
    const auto result = run("players");
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string real = std::string(kRealName) + "\treal\t1-2\t7ab0:0301\tyes\n";
    const std::string emulated =
        "p1\temulated\t" + (machine_.root() / "usb" / "p1").string() + "\t7ab0:0301\tyes\n";
    EXPECT_NE(result.output.find(real + emulated), std::string::npos) << result.output;
}

TEST_F(TavroctlRealPlayer, DownloadListUploadDeleteAndFormatOnTheRealPlayer) {
    const fs::path song = pcFile("song.mp3", 70000, 1);
    const fs::path talk = pcFile("LongRecordingName.wav", 1000, 2);
    auto result = run("download " + quoted(song) + " " + quoted(talk));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(fromFlash(folder_, "song.mp3"), readFileBytes(song));
    EXPECT_EQ(fromFlash(folder_, "LongRecordingName.wav"), readFileBytes(talk));

    result = run("list");
    ASSERT_EQ(result.status, 0) << result.output;
    // 70000 bytes are shown as 70000 / 1024 = 68.359, rounded to 68.36KB, at position 1.
    EXPECT_NE(result.output.find("\n1\tsong.mp3\tmp3\t68.36KB\n"), std::string::npos)
        << result.output;

    const fs::path back = machine_.root() / "back";
    fs::create_directories(back);
    result = run("upload song.mp3 " + quoted(back));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(readFileBytes(back / "song.mp3"), readFileBytes(song));

    result = run("delete --yes song.mp3");
    ASSERT_EQ(result.status, 0) << result.output;
    // The delete removes only the named file; the other download must still be on the medium.
    EXPECT_EQ(onFlash(folder_).find("song.mp3"), std::string::npos);
    EXPECT_NE(onFlash(folder_).find("LongRecordingName.wav"), std::string::npos);

    result = run("format --yes");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(onFlash(folder_).find("LongRecordingName.wav"), std::string::npos);
    EXPECT_EQ(player::test::checkImage(folder_ / "flash.img").status, 0);
    // The player was in use through usbdevfs, the kernel's driver stepping aside meanwhile.
    EXPECT_GT(bed_.urbsAnswered(), 200u);
    EXPECT_TRUE(bed_.kernelDriverBound());
    // Five tavroctl commands ran through the bed in this test, which matches this lower bound.
    EXPECT_GE(bed_.kernelDriverTakeovers(), 5);
}

// The emulated p1 and the bed's player get the same fault plan. p1 is run by the tavroctl process,
// so its plan is saved in its folder. The bed's player lives in this process, so it takes the plan
// directly.
TEST_F(TavroctlRealPlayer, RealPlayerVanishingMidDownloadFailsAsAPulledEmulatedPlayerDoes) {
    const fs::path emulatedFolder = machine_.attach("p1", 4);
    player::FaultPlan removal;
    removal.removeAt = 8192;
    platform::machine::saveFaultPlan(emulatedFolder, removal);
    player_->setFaults(removal);
    const fs::path song = pcFile("song.mp3", 65536, 3);

    // The emulated run finishes first. The real run goes on a thread, because this thread must
    // answer the removal by unplugging the bed.
    const ToolResult emulated = run("download --player p1 " + quoted(song));
    ToolResult real{};
    // real is written by the job thread, by reference. It is read only after the join below.
    std::thread job([&] {
        real = run("download --player " + std::string(kRealName) + " " + quoted(song));
        bed_.vanish();  // frees the wait below should the job end without the removal
    });
    // Pulled as the removal happens: the node and its sysfs entry go.
    bed_.waitUntilVanished();
    bed_.unplug();
    job.join();

    // The bed's player itself saw the removal, rather than the run failing for another reason.
    EXPECT_TRUE(player_->isDetached());
    EXPECT_EQ(emulated.status, 1) << emulated.output;
    EXPECT_EQ(real.status, 1) << real.output;
    // The failed requests are the removal: whether the system's news of it came yet or not, the
    // one line says so and no request's message shows.
    EXPECT_EQ(emulated.output, "tavroctl: the player was removed\n");
    EXPECT_EQ(real.output, "tavroctl: the player was removed\n");
    // Checks both media the same way: the interrupted file was not kept and the image passes the
    // check.
    for (const fs::path& folder : {emulatedFolder, folder_}) {
        EXPECT_EQ(onFlash(folder).find("song.mp3"), std::string::npos) << folder;
        EXPECT_EQ(player::test::checkImage(folder / "flash.img").status, 0) << folder;
    }
}

TEST_F(TavroctlRealPlayer, PlayerWithoutPermissionNamesTheUdevRule) {
    // The command runs as nobody, who may use the rest of the bed (its sockets too), but the
    // node is root's alone.
    for (const fs::path& folder : {bed_.root(), machine_.root()})
        ASSERT_EQ(runTool("chmod -R a+rwX " + quoted(folder)).status, 0);
    // Only the device node is closed to others. The chmod above opened everything else in both
    // roots to all users.
    fs::permissions(bed_.deviceNode(), fs::perms::owner_read | fs::perms::owner_write);
    // setpriv switches to the given uid and gid and drops groups. The env that follows makes the
    // TAVRO_SYSTEM_ROOT=... that starts command() a variable assignment again.
    const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups env ";
    const fs::path tavroctl = tests::binaryDir() / "bin" / "tavroctl";
    if (runTool(asNobody + "test -x " + quoted(tavroctl)).status != 0)
        GTEST_SKIP() << "nobody cannot run " << tavroctl
                     << " (a build tree inside a folder only root may enter, such as /root)";

    // Listing still succeeds; the real player is only marked unusable, with the node named.
    const auto players = runTool(asNobody + command("players"));
    EXPECT_EQ(players.status, 0) << players.output;
    EXPECT_NE(
        players.output.find(std::string(kRealName) + "\treal\t1-2\t7ab0:0301\tno (no permission on "
                                                     "/dev/bus/usb/001/002)"),
        std::string::npos)
        << players.output;

    // Opening the player fails with status 1, and the message names the rules file and the reload
    // command to run.
    const auto list = runTool(asNobody + command("list"));
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.output.find("cannot be opened: no permission on /dev/bus/usb/001/002"),
              std::string::npos)
        << list.output;
    EXPECT_NE(list.output.find("\"70-tavro-player.rules\""), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("udevadm control --reload"), std::string::npos) << list.output;
}

TEST_F(TavroctlRealPlayer, PlayerHeldByAnotherProgramNamesItsProcess) {
    // This test's process holds the player's interface, as another program would.
    libusb_context* context = nullptr;
    ASSERT_EQ(libusb_init(&context), LIBUSB_SUCCESS);
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(
        context, player::kDefaultIdentity.vid, player::kDefaultIdentity.pid);
    ASSERT_NE(handle, nullptr);
    // This process now holds the player's interface, and its pid is the one tavroctl is expected
    // to report.
    ASSERT_EQ(platform::machine::LibusbDevice::claim(handle), LIBUSB_SUCCESS);
    const std::string holder = "in use by process " + std::to_string(::getpid());

    const auto players = run("players");
    EXPECT_EQ(players.status, 0) << players.output;
    EXPECT_NE(players.output.find(std::string(kRealName) + "\treal\t1-2\t7ab0:0301\tno (" + holder +
                                  ")\n"),
              std::string::npos)
        << players.output;
    const auto list = run("list --player " + std::string(kRealName));
    // Nonzero status, and the message gives the USB path, the identity and the holding pid.
    EXPECT_NE(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("The player at USB 1-2 (7ab0:0301) is " + holder + ".\n"),
              std::string::npos)
        << list.output;
    // Counts since set-up; zero means neither command got any request to the player answered.
    EXPECT_EQ(bed_.urbsAnswered(), 0u) << "the held player was left alone";

    // Releases the interface, closes the handle and ends the context, in that order. The list that
    // follows then succeeds, which shows the earlier failure came only from the hold.
    libusb_release_interface(handle, usb::player_descriptors::kDataInterface);
    libusb_close(handle);
    libusb_exit(context);
    const auto free = run("list --player " + std::string(kRealName));
    EXPECT_EQ(free.status, 0) << free.output;
}

// A transfer that fails on the wire is told in one line; the player serves the next command.
TEST_F(TavroctlRealPlayer, AStalledOutPipeIsToldAndTheNextDownloadWorks) {
    const fs::path song = pcFile("song.mp3", 70000, 1);
    // Only the next transfer on the OUT endpoint stalls, so the second download below meets no
    // fault.
    bed_.injectOnce(tavro_test::UsbdevfsBed::Fault::stall, usb::player_descriptors::kEndpointOut);
    const auto failed = run("download " + quoted(song));
    EXPECT_EQ(failed.status, 1) << failed.output;
    // One line says what happened, and nothing else is said.
    EXPECT_EQ(failed.output, "tavroctl: the player's OUT pipe stalled: the data was not taken\n");
    // Nothing of the failed download reached the medium.
    EXPECT_EQ(onFlash(folder_).find("song.mp3"), std::string::npos);

    const auto stored = run("download " + quoted(song));
    EXPECT_EQ(stored.status, 0) << stored.output;
    EXPECT_EQ(fromFlash(folder_, "song.mp3"), readFileBytes(song));
    // Recovering from the stall needed no port reset.
    EXPECT_EQ(bed_.portResets(), 0);
}

}  // namespace
