// The settings files of a player folder: their text as the platform's INI reader takes it, and the
// folder settings that an emulated player asks before each command.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/player_settings.h"
#include "tests/support/temp_folder.h"

namespace platform::machine {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps each newline a single byte and trunc drops any earlier text, so the file holds
// exactly this text.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Each test works in its own temporary folder.
class PlayerSettingsTest : public ::testing::Test {
protected:
    tests::TempFolder temp{"tavro-player-settings"};
    fs::path folder = temp.path();
};

TEST_F(PlayerSettingsTest, FilesWrittenByHandReadWithTheReadersRules) {
    struct Case {
        std::string text;
        player::FaultPlan expected;
    };
    // The cases show the reader's rules: section and key names match in any case, 0x200 reads as
    // 512, a ';' line is a comment, quotes around a number are dropped, FormatEnd leaves the plan
    // as it is, the first of two FailCommand lines wins, a value that is no number ('ten') sets
    // nothing, and a key outside any section is ignored.
    const std::vector<Case> cases{
        {"[faults]\nreadshortat = 0x200\n", {.readShortAt = 512}},
        {"; a plan\n[FAULTS]\nFailCommand=all\nDeleteStatus=\"150\"\n",
         {.failAllCommands = true, .deleteStatus = 150}},
        {"[Faults]\nRemoveAt=99\nRemoveTarget=mmc\nFormatEnd=256\n",
         {.removeAt = 99, .removalTarget = player::RemovalTarget::mmc}},
        {"[Faults]\nFailCommand=15\nFailCommand=16\nReadFailAt=ten\n", {.failCommandIndex = 15}},
        {"ReadShortAt=1\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Every case overwrites the same file, so each load sees that case's text alone.
        writeText(folder / player::kFaultFileName, c.text);
        EXPECT_EQ(loadFaultPlan(folder), c.expected);
    }
}

TEST_F(PlayerSettingsTest, IdentityAndSpeedReadBackAndAFolderWithoutThemIsNoPlayer) {
    // With no identity file the folder is no player: nothing loads and the folder is not plugged
    // in.
    EXPECT_FALSE(loadPlayerSettings(folder).has_value());
    EXPECT_FALSE(isPluggedIn(folder));
    // Identity 0x1234:0xABCD and a bus speed of 102400 bytes per second.
    const player::PlayerSettings settings{{0x1234, 0xABCD}, 102400};
    savePlayerSettings(folder, settings);
    const auto loaded = loadPlayerSettings(folder);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->identity, settings.identity);
    EXPECT_EQ(loaded->busBytesPerSecond, settings.busBytesPerSecond);
    EXPECT_TRUE(isPluggedIn(folder));
    player::markUnplugged(folder);
    EXPECT_FALSE(isPluggedIn(folder));

    // Lower-case names still read, and eight hex digits give the identity; a speed that is no
    // number reads as 0 without losing the rest.
    writeText(folder / player::kIdentityFileName,
              "[player]\nvidpid=1234abcd\nBusBytesPerSecond=x\n");
    EXPECT_EQ(loadPlayerSettings(folder)->busBytesPerSecond, 0u);
    // Five hex digits are no identity, and then no settings load at all.
    writeText(folder / player::kIdentityFileName, "[Player]\nVidPid=12345\n");
    EXPECT_FALSE(loadPlayerSettings(folder).has_value());
}

TEST_F(PlayerSettingsTest, AFileIsReadAgainOnlyWhenItChanged) {
    const fs::path path = folder / player::kFaultFileName;
    // An hour back, so the file's time lies well in the past.
    const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    writeText(path, "[Faults]\nDeleteStatus=150\n");
    fs::last_write_time(path, longAgo);
    // The settings object answers each question from the files, reading a file again only when it
    // has changed.
    auto settings = folderSettings(folder);
    EXPECT_EQ(settings->faultPlan(), player::FaultPlan{.deleteStatus = 150});

    // Rewritten in place with the same size and time: the settled file is not read again.
    writeText(path, "[Faults]\nDeleteStatus=151\n");
    // 150 and 151 have the same length, so with the old time restored nothing tells the two texts
    // apart.
    fs::last_write_time(path, longAgo);
    EXPECT_EQ(settings->faultPlan(), player::FaultPlan{.deleteStatus = 150});

    // Any change of its time or size, a replacement or a removal is seen by the next question.
    fs::last_write_time(path, longAgo + std::chrono::seconds(1));
    EXPECT_EQ(settings->faultPlan(), player::FaultPlan{.deleteStatus = 151});
    // Each save is seen by the next question, even between two plans of the same size.
    saveFaultPlan(folder, {.deleteStatus = 152});
    EXPECT_EQ(settings->faultPlan(), player::FaultPlan{.deleteStatus = 152});
    saveFaultPlan(folder, {.deleteStatus = 153});
    EXPECT_EQ(settings->faultPlan(), player::FaultPlan{.deleteStatus = 153});
    saveFaultPlan(folder, {});
    EXPECT_EQ(settings->faultPlan(), player::FaultPlan{});
    // No identity file exists in this folder, so there are no player settings until one is saved.
    EXPECT_FALSE(settings->playerSettings().has_value());
    savePlayerSettings(folder, {});
    EXPECT_TRUE(settings->playerSettings().has_value());
}

}  // namespace
}  // namespace platform::machine
