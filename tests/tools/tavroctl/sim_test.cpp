// "tavroctl sim" end to end: the built binary on a temporary system root.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "platform/machine/player_folders.h"
#include "platform/machine/player_settings.h"
#include "player/faults.h"
#include "player/player_folder.h"
#include "tests/player/player_harness.h"
#include "tests/support/source_tree.h"

namespace player::test {
namespace {

namespace fs = std::filesystem;
using platform::machine::isPluggedIn;
using platform::machine::loadFaultPlan;
using platform::machine::loadPlayerSettings;

// Each test gets a fresh TempMachine, and sim points the built tavroctl at its root through
// TAVRO_SYSTEM_ROOT, so the tool and the library calls made here (attachedPlayers,
// loadPlayerSettings, loadFaultPlan) see the same players.
class TavroctlSim : public ::testing::Test {
protected:
    // The arguments are appended unquoted, so the shell splits them into words; an empty string
    // runs "sim" with no subcommand.
    ToolResult sim(const std::string& arguments) {
        return runTool("TAVRO_SYSTEM_ROOT=" + quoted(machine.root()) + " " +
                       quoted(tests::binaryDir() / "bin" / "tavroctl") + " sim " + arguments);
    }
    // Only builds the path under the players folder; the folder need not exist, which lets tests
    // check that it was removed or never made.
    fs::path folder(const std::string& name) const {
        return platform::machine::playersFolder(machine.root()) / name;
    }
    // The match needs the name followed by a space, so "alpha" does not pick up a line for
    // "alphabet"; with no match the result is empty, find on it gives npos and the caller's
    // expectation fails.
    std::string listLine(const std::string& name) {
        ToolResult listed = sim("list");
        EXPECT_EQ(listed.status, 0) << listed.output;
        std::istringstream lines(listed.output);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with(name + " "))
                return line;
        return {};
    }

    // The temporary system root shared by sim, folder and the direct library calls in each test.
    TempMachine machine;
};

// Two ways to choose the root: an explicit TAVRO_SYSTEM_ROOT is echoed verbatim, and with that
// variable removed by env -u the root is tavro/system under XDG_DATA_HOME.
TEST_F(TavroctlSim, RootNamesTheSystemRootThatTheLibrariesUse) {
    const ToolResult given = sim("root");
    EXPECT_EQ(given.status, 0) << given.output;
    EXPECT_EQ(given.output, machine.root().string() + "\n");
    const ToolResult fromDataHome =
        runTool("env -u TAVRO_SYSTEM_ROOT XDG_DATA_HOME=" + quoted(machine.root()) + " " +
                quoted(tests::binaryDir() / "bin" / "tavroctl") + " sim root");
    EXPECT_EQ(fromDataHome.status, 0) << fromDataHome.output;
    EXPECT_EQ(fromDataHome.output, (machine.root() / "tavro" / "system").string() + "\n");
}

TEST_F(TavroctlSim, AttachMakesAPlayerWithAFormattedFlashThatTheBusCanOpen) {
    ToolResult attached = sim("attach");
    ASSERT_EQ(attached.status, 0) << attached.output;
    auto players = platform::machine::attachedPlayers(machine.root());
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(players[0].identity, kDefaultIdentity);
    // The hardware id must start two characters after the name on its list line; a seven-character
    // name puts it at position 9.
    EXPECT_EQ(listLine(players[0].name).find(hardwareId(kDefaultIdentity)),
              players[0].name.size() + 2);
    ToolResult check = checkImage(players[0].folder / "flash.img");
    EXPECT_EQ(check.status, 0) << check.output;
    // Shifting by 20 turns MiB into bytes: 4 MiB would give 4 << 20 = 4194304 bytes.
    EXPECT_EQ(fs::file_size(players[0].folder / "flash.img"),
              std::uintmax_t{platform::machine::kDefaultFlashMiB} << 20);

    // The contract with the bus: the folder opens as a USB device that answers the status command.
    auto device = platform::machine::openPlayer(players[0].folder);
    // dynamic_cast gives nullptr if openPlayer returned another device type, and the ASSERT stops
    // the test before Host would use it.
    auto* emulated = dynamic_cast<EmulatedPlayer*>(device.get());
    ASSERT_NE(emulated, nullptr);
    Host host(*emulated);
    auto reports = host.status();
    ASSERT_EQ(reports.size(), 1u);
    // A nonzero file system state in the single status report is what the formatted flash is
    // expected to produce.
    EXPECT_NE(reports[0].fileSystemState, 0u);
}

TEST_F(TavroctlSim, OptionsSetIdentitySizesAndCards) {
    // The eight hex digits of --vidpid split into vendor 12ab and product 34cd, and the list shows
    // them in lower case.
    ASSERT_EQ(sim("attach --name alpha --vidpid 12ab34CD --flash-size 4").status, 0);
    ASSERT_EQ(sim("card insert smc --size 32 --name alpha").status, 0);
    // A blank card given no --size is expected to list as 8 MiB; it has no file system, so only
    // the flash and smc images are checked below.
    ASSERT_EQ(sim("card insert mmc --blank --name alpha").status, 0);
    std::string line = listLine("alpha");
    EXPECT_NE(line.find("USB\\Vid_12ab&Pid_34cd"), std::string::npos) << line;
    EXPECT_NE(line.find("flash: 4 MiB FAT12"), std::string::npos) << line;
    EXPECT_NE(line.find("smc: 32 MiB FAT16"), std::string::npos) << line;
    EXPECT_NE(line.find("mmc: 8 MiB blank"), std::string::npos) << line;
    for (const char* image : {"flash.img", "smc.img"}) {
        ToolResult check = checkImage(folder("alpha") / image);
        EXPECT_EQ(check.status, 0) << image << check.output;
    }

    // A slot takes one card: inserting into a full slot and removing from an empty one both exit
    // 1, and removal deletes smc.img.
    ToolResult again = sim("card insert smc --name alpha");
    EXPECT_EQ(again.status, 1) << "the slot holds a card";
    ASSERT_EQ(sim("card remove smc --name alpha").status, 0);
    EXPECT_FALSE(fs::exists(folder("alpha") / "smc.img"));
    EXPECT_NE(listLine("alpha").find("smc: none"), std::string::npos);
    EXPECT_EQ(sim("card remove smc --name alpha").status, 1) << "the slot is empty";
    // With exactly one player attached, detach needs no --name, and detaching deletes the player's
    // folder.
    ASSERT_EQ(sim("detach").status, 0) << "the only player needs no name";
    EXPECT_FALSE(fs::exists(folder("alpha")));
    EXPECT_TRUE(platform::machine::attachedPlayers(machine.root()).empty());
}

// With no player, or with two, a command that does not name one exits 1; the test relies on the
// first default name being player1.
TEST_F(TavroctlSim, AmbiguousOrMissingPlayersAreErrors) {
    EXPECT_EQ(sim("detach").status, 1) << "no player";
    ASSERT_EQ(sim("attach").status, 0);
    ASSERT_EQ(sim("attach").status, 0);
    EXPECT_EQ(platform::machine::attachedPlayers(machine.root()).size(), 2u)
        << "default names do not collide";
    EXPECT_EQ(sim("detach").status, 1) << "which one?";
    EXPECT_EQ(sim("card insert smc").status, 1);
    EXPECT_EQ(sim("detach --name nobody").status, 1);
    EXPECT_EQ(sim("attach --name player1").status, 1) << "the name is taken";
    EXPECT_EQ(platform::machine::attachedPlayers(machine.root()).size(), 2u);
}

TEST_F(TavroctlSim, BadUsageIsRefusedWithoutChangingTheMachine) {
    ASSERT_EQ(sim("attach --name base").status, 0);
    const std::vector<std::string> bad{
        "attach --vidpid 12",
        "attach --vidpid 12345G78",
        "attach --flash-size 0",
        "attach --flash-size 4096",
        "attach --flash-size",
        "attach --name ../escape",
        "attach --name .hidden",
        "attach extra",
        "card insert xd --name base",
        "card insert smc --size x --name base",
        "card eject smc",
        "card",
        "bogus",
        "",
        "list --verbose",
    };
    // Every bad command line must fail and say so with a message that contains the program name.
    for (const auto& arguments : bad) {
        ToolResult result = sim(arguments);
        EXPECT_NE(result.status, 0) << arguments;
        EXPECT_NE(result.output.find("tavroctl"), std::string::npos)
            << arguments << ": " << result.output;
    }
    // Only the folder made before the loop may remain, so no refused attach left a player behind,
    // and "../escape" made nothing outside the players folder.
    std::vector<std::string> left;
    for (const auto& item :
         fs::directory_iterator(platform::machine::playersFolder(machine.root())))
        left.push_back(item.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"base"});
    EXPECT_FALSE(fs::exists(machine.root() / "escape"));
}

TEST_F(TavroctlSim, ListSaysWhichProcessHasAPlayer) {
    ASSERT_EQ(sim("attach --name alpha").status, 0);
    EXPECT_EQ(listLine("alpha").find("in use"), std::string::npos);
    {
        // take returns an empty optional while another hold exists; the hold made here is released
        // at the end of this block, after which list no longer reports it.
        auto hold = platform::machine::PlayerHold::take(folder("alpha"));
        ASSERT_TRUE(hold.has_value());
        EXPECT_FALSE(platform::machine::PlayerHold::take(folder("alpha")).has_value())
            << "one holder at a time";
        const std::string line = listLine("alpha");
        // The hold belongs to this test process, so list must name its process id.
        EXPECT_NE(line.find("in use by process " + std::to_string(::getpid())), std::string::npos)
            << line;
    }
    EXPECT_EQ(listLine("alpha").find("in use"), std::string::npos);
}

TEST_F(TavroctlSim, UnplugAndPlugKeepThePlayersMedia) {
    ASSERT_EQ(sim("attach --name alpha --flash-size 2").status, 0);
    ASSERT_EQ(sim("card insert mmc --size 1 --name alpha").status, 0);
    // The flash image's write time and size are recorded so that plugging back in can be shown not
    // to rewrite or resize it.
    const auto flashBefore = fs::last_write_time(folder("alpha") / "flash.img");
    const auto flashSize = fs::file_size(folder("alpha") / "flash.img");
    // Unplugging keeps the folder and its media but drops the player from attachedPlayers, and
    // list shows it as unplugged.
    ASSERT_EQ(sim("unplug").status, 0);
    EXPECT_FALSE(isPluggedIn(folder("alpha")));
    EXPECT_TRUE(platform::machine::attachedPlayers(machine.root()).empty());
    EXPECT_NE(listLine("alpha").find("unplugged"), std::string::npos);
    ASSERT_EQ(sim("plug --name alpha").status, 0);
    EXPECT_TRUE(isPluggedIn(folder("alpha")));
    ASSERT_EQ(platform::machine::attachedPlayers(machine.root()).size(), 1u);
    EXPECT_EQ(fs::last_write_time(folder("alpha") / "flash.img"), flashBefore);
    EXPECT_EQ(fs::file_size(folder("alpha") / "flash.img"), flashSize);
    EXPECT_NE(listLine("alpha").find("mmc: 1 MiB"), std::string::npos);
}

TEST_F(TavroctlSim, SpeedIsStoredForThePlayersNextCommand) {
    ASSERT_EQ(sim("attach --name alpha").status, 0);
    // Without --name the speed goes to the only player; it is stored in its settings beside the
    // identity, which stays untouched, and 0 is accepted as a value.
    ASSERT_EQ(sim("speed 102400").status, 0);
    EXPECT_EQ(loadPlayerSettings(folder("alpha"))->busBytesPerSecond, 102400u);
    EXPECT_EQ(loadPlayerSettings(folder("alpha"))->identity, kDefaultIdentity);
    ASSERT_EQ(sim("speed 0 --name alpha").status, 0);
    EXPECT_EQ(loadPlayerSettings(folder("alpha"))->busBytesPerSecond, 0u);
}

// Each "faults set" adds to the stored plan: fields it does not name keep their values,
// "--fail-command all" replaces the index with failAllCommands, and "faults clear" deletes the
// fault file so loading gives a default FaultPlan.
TEST_F(TavroctlSim, FaultsAreSetOneAfterAnotherAndClearedTogether) {
    ASSERT_EQ(sim("attach --name alpha").status, 0);
    ASSERT_EQ(sim("faults set --read-fail-at 1024 --remove-at 4096 --remove-target smc").status, 0);
    FaultPlan expected;
    expected.readFailAt = 1024;
    expected.removeAt = 4096;
    expected.removalTarget = RemovalTarget::smc;
    EXPECT_EQ(loadFaultPlan(folder("alpha")), expected);
    ASSERT_EQ(sim("faults set --fail-command 2 --delete-status 7 --format-end 255").status, 0);
    expected.failCommandIndex = 2;
    expected.deleteStatus = 7;
    expected.formatEnd = 255;
    EXPECT_EQ(loadFaultPlan(folder("alpha")), expected);
    ASSERT_EQ(sim("faults set --fail-command all").status, 0);
    expected.failCommandIndex.reset();
    expected.failAllCommands = true;
    EXPECT_EQ(loadFaultPlan(folder("alpha")), expected);
    ASSERT_EQ(sim("faults clear").status, 0);
    EXPECT_EQ(loadFaultPlan(folder("alpha")), FaultPlan{});
    EXPECT_FALSE(fs::exists(folder("alpha") / kFaultFileName));
}

// Usage errors exit 2 and a name that matches no player exits 1; the plan is captured after one
// valid set so any later change would show.
TEST_F(TavroctlSim, BadDeviceSimulationRequestsChangeNothing) {
    ASSERT_EQ(sim("attach --name alpha").status, 0);
    ASSERT_EQ(sim("faults set --read-short-at 512").status, 0);
    const FaultPlan before = loadFaultPlan(folder("alpha"));
    const struct {
        const char* arguments;
        int status;
    } bad[] = {
        {"speed", 2},
        {"speed fast", 2},
        {"speed -5", 2},
        {"speed 100 200", 2},
        {"faults", 2},
        {"faults set", 2},
        {"faults set --remove-target smc", 2},
        {"faults set --remove-at 10 --remove-target xd", 2},
        {"faults set --delete-status 256", 2},
        {"faults set --fail-command some", 2},
        {"faults reset", 2},
        {"unplug extra", 2},
        {"plug --name nobody", 1},
        {"speed 10 --name nobody", 1},
    };
    for (const auto& request : bad) {
        ToolResult result = sim(request.arguments);
        EXPECT_EQ(result.status, request.status) << request.arguments << ": " << result.output;
        EXPECT_NE(result.output.find("tavroctl"), std::string::npos) << request.arguments;
    }
    // After all refused requests the plan is unchanged, the speed is still 0 as set by attach, and
    // the player is still plugged in.
    EXPECT_EQ(loadFaultPlan(folder("alpha")), before);
    EXPECT_EQ(loadPlayerSettings(folder("alpha"))->busBytesPerSecond, 0u);
    EXPECT_TRUE(isPluggedIn(folder("alpha")));
}

}  // namespace
}  // namespace player::test
