// "tavroctl sim" end to end: the built binary on a temporary system root.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "player/machine.h"
#include "tests/player/player_harness.h"

namespace player::test {
namespace {

namespace fs = std::filesystem;

class TavroctlSim : public ::testing::Test {
protected:
    // Runs the built tavroctl with TAVRO_SYSTEM_ROOT set to the temporary root, so each call acts
    // on this test's machine only. The arguments are passed to the shell unquoted.
    ToolResult sim(const std::string& arguments) {
        return runTool("TAVRO_SYSTEM_ROOT=" + quoted(machine.root()) + " " +
                       quoted(fs::path(TAVRO_BINARY_DIR) / "bin" / "tavroctl") + " sim " +
                       arguments);
    }
    fs::path folder(const std::string& name) const { return playersFolder(machine.root()) / name; }
    // Returns the first line of "sim list" that starts with the name and a space, or an empty
    // string. A failing list is reported but still scanned.
    std::string listLine(const std::string& name) {
        ToolResult listed = sim("list");
        EXPECT_EQ(listed.status, 0) << listed.output;
        std::istringstream lines(listed.output);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with(name + " "))
                return line;
        return {};
    }

    TempMachine machine;
};

TEST_F(TavroctlSim, AttachMakesAPlayerWithAFormattedFlashThatTheBusCanOpen) {
    ToolResult attached = sim("attach");
    ASSERT_EQ(attached.status, 0) << attached.output;
    auto players = attachedPlayers(machine.root());
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(players[0].identity, kDefaultIdentity);
    // The hardware id follows the name after two separator characters, so find must return
    // name.size()+2.
    EXPECT_EQ(listLine(players[0].name).find(hardwareId(kDefaultIdentity)),
              players[0].name.size() + 2);
    ToolResult check = checkImage(players[0].folder / "flash.img");
    EXPECT_EQ(check.status, 0) << check.output;
    // The flash image is exactly kDefaultFlashMiB mebibytes, the value shifted left by 20.
    EXPECT_EQ(fs::file_size(players[0].folder / "flash.img"),
              std::uintmax_t{kDefaultFlashMiB} << 20);

    // The contract with the bus: the folder opens as a USB device that answers the status command.
    auto device = openPlayer(players[0].folder);
    // openPlayer returns the device behind the folder; the cast fails the test unless it is the
    // emulated player.
    auto* emulated = dynamic_cast<EmulatedPlayer*>(device.get());
    ASSERT_NE(emulated, nullptr);
    Host host(*emulated);
    auto reports = host.status();
    ASSERT_EQ(reports.size(), 1u);
    // The formatted flash must report a nonzero fileSystemState.
    EXPECT_NE(reports[0].fileSystemState, 0u);
}

TEST_F(TavroctlSim, OptionsSetIdentitySizesAndCards) {
    ASSERT_EQ(sim("attach --name alpha --vidpid 12ab34CD --flash-size 4").status, 0);
    ASSERT_EQ(sim("card insert smc --size 32 --name alpha").status, 0);
    ASSERT_EQ(sim("card insert mmc --blank --name alpha").status, 0);
    std::string line = listLine("alpha");
    // The list line shows the vid/pid in lower case, whatever case was given to --vidpid.
    EXPECT_NE(line.find("USB\\Vid_12ab&Pid_34cd"), std::string::npos) << line;
    EXPECT_NE(line.find("flash: 4 MiB FAT12"), std::string::npos) << line;
    EXPECT_NE(line.find("smc: 32 MiB FAT16"), std::string::npos) << line;
    // The mmc card is listed as 8 MiB blank, although no size was given for it.
    EXPECT_NE(line.find("mmc: 8 MiB blank"), std::string::npos) << line;
    // The blank mmc image has no file system, so only flash and smc go through fsck.
    for (const char* image : {"flash.img", "smc.img"}) {
        ToolResult check = checkImage(folder("alpha") / image);
        EXPECT_EQ(check.status, 0) << image << check.output;
    }

    // Inserting into an occupied slot and removing from an empty one both exit with 1 and change
    // nothing.
    ToolResult again = sim("card insert smc --name alpha");
    EXPECT_EQ(again.status, 1) << "the slot holds a card";
    ASSERT_EQ(sim("card remove smc --name alpha").status, 0);
    EXPECT_FALSE(fs::exists(folder("alpha") / "smc.img"));
    EXPECT_NE(listLine("alpha").find("smc: none"), std::string::npos);
    EXPECT_EQ(sim("card remove smc --name alpha").status, 1) << "the slot is empty";
    // detach without --name works here because alpha is the only player.
    ASSERT_EQ(sim("detach").status, 0) << "the only player needs no name";
    EXPECT_FALSE(fs::exists(folder("alpha")));
    EXPECT_TRUE(attachedPlayers(machine.root()).empty());
}

TEST_F(TavroctlSim, AmbiguousOrMissingPlayersAreErrors) {
    EXPECT_EQ(sim("detach").status, 1) << "no player";
    ASSERT_EQ(sim("attach").status, 0);
    ASSERT_EQ(sim("attach").status, 0);
    // Two default attaches get distinct names; the "player1" clash below shows that one of them is
    // player1.
    EXPECT_EQ(attachedPlayers(machine.root()).size(), 2u) << "default names do not collide";
    // With two players, any command without --name is ambiguous and exits with 1.
    EXPECT_EQ(sim("detach").status, 1) << "which one?";
    EXPECT_EQ(sim("card insert smc").status, 1);
    EXPECT_EQ(sim("detach --name nobody").status, 1);
    EXPECT_EQ(sim("attach --name player1").status, 1) << "the name is taken";
    EXPECT_EQ(attachedPlayers(machine.root()).size(), 2u);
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
    // Every bad command must fail and print text that names tavroctl.
    for (const auto& arguments : bad) {
        ToolResult result = sim(arguments);
        EXPECT_NE(result.status, 0) << arguments;
        EXPECT_NE(result.output.find("tavroctl"), std::string::npos)
            << arguments << ": " << result.output;
    }
    std::vector<std::string> left;
    // Afterwards the players folder holds only base: no bad attach left a partial folder, and
    // "../escape" made nothing at the root.
    for (const auto& item : fs::directory_iterator(playersFolder(machine.root())))
        left.push_back(item.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"base"});
    EXPECT_FALSE(fs::exists(machine.root() / "escape"));
}

TEST_F(TavroctlSim, ListSaysWhichProcessHasAPlayer) {
    ASSERT_EQ(sim("attach --name alpha").status, 0);
    EXPECT_EQ(listLine("alpha").find("in use"), std::string::npos);
    {
        // Only the first take succeeds. The hold lasts until the scope ends, and while it does,
        // list names this test's process id.
        auto hold = PlayerHold::take(folder("alpha"));
        ASSERT_TRUE(hold.has_value());
        EXPECT_FALSE(PlayerHold::take(folder("alpha")).has_value()) << "one holder at a time";
        const std::string line = listLine("alpha");
        EXPECT_NE(line.find("in use by process " + std::to_string(::getpid())), std::string::npos)
            << line;
    }
    // Once the hold is destroyed, the player is no longer shown as in use.
    EXPECT_EQ(listLine("alpha").find("in use"), std::string::npos);
}

}  // namespace
}  // namespace player::test
