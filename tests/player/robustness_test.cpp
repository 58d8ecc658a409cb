// Bad input from the PC and injected faults: each gets a defined answer and every image stays
// as it was and clean.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/machine/player_folders.h"
#include "platform/machine/player_settings.h"
#include "player/bus_pacer.h"
#include "player/fat_geometry.h"
#include "player/faults.h"
#include "tests/player/player_harness.h"

namespace player::test {
namespace {

namespace fs = std::filesystem;
using platform::machine::loadFaultPlan;
using platform::machine::saveFaultPlan;
using protocol::CommandIndex;
using protocol::kSectorBytes;

// Fixture: a player folder "p1" with an SMC card inserted, opened as an emulated device behind a
// Host, with keep written to both flash and card before any test runs. flashBefore and smcBefore
// hold the raw image bytes at that point, and every check compares against them.
class RobustnessTest : public ::testing::Test {
protected:
    // The two ASSERTs stop the test if the setup writes fail, so the snapshots only ever capture
    // images that hold keep.
    void SetUp() override {
        folder = machine.attach("p1", 2);
        platform::machine::insertCard(machine.root(), "p1", Medium::smc, 1, false);
        device = platform::machine::openEmulatedPlayer(folder);
        host = std::make_unique<Host>(*device);
        ASSERT_EQ(host->writeFile(Medium::flash, "keep.mp3", keep), usb::UsbStatus::ok);
        ASSERT_EQ(host->writeFile(Medium::smc, "card.mp3", keep), usb::UsbStatus::ok);
        flashBefore = readFileBytes(image(Medium::flash));
        smcBefore = readFileBytes(image(Medium::smc));
    }
    fs::path image(Medium m) const { return folder / imageFileName(m); }
    // The images hold exactly what they held after SetUp and fsck.fat finds them clean.
    void expectUnchanged() const {
        EXPECT_EQ(systemArea(readFileBytes(image(Medium::flash))), systemArea(flashBefore));
        // Without this check, a geometry that cannot be read would make both sides empty and the
        // comparison above would pass with nothing compared.
        EXPECT_FALSE(systemArea(flashBefore).empty());
        // The card is only checked with fsck here; its bytes are compared in the tests that fault
        // it.
        for (Medium m : {Medium::flash, Medium::smc}) {
            ToolResult check = checkImage(image(m));
            EXPECT_EQ(check.status, 0) << check.output;
        }
    }
    // The bytes before the data clusters: boot sector, FATs and root directory. (Data of an
    // unfinished write may land in free clusters; nothing refers to them.)
    static std::vector<std::uint8_t> systemArea(const std::vector<std::uint8_t>& image) {
        // The sector count is the image size divided by kSectorBytes, so any tail shorter than one
        // sector is ignored.
        auto geometry =
            readGeometry(image, static_cast<std::uint32_t>(image.size() / kSectorBytes));
        // An unreadable geometry yields an empty area, which expectUnchanged catches with its
        // non-empty check.
        if (!geometry)
            return {};
        return {image.begin(),
                image.begin() + geometry->firstDataSector() * static_cast<long>(kSectorBytes)};
    }

    TempMachine machine;
    fs::path folder;
    std::unique_ptr<EmulatedPlayer> device;
    std::unique_ptr<Host> host;
    std::vector<std::uint8_t> keep = patternBytes(5000, 42);
    std::vector<std::uint8_t> flashBefore;
    std::vector<std::uint8_t> smcBefore;
};

TEST_F(RobustnessTest, WriteAnnouncingMoreSectorsThanFreeIsRefused) {
    // at(0) is the flash report. Announcing one sector more than it lists as free must stall
    // before any data is taken.
    std::uint32_t freeSectors = host->status().at(0).freeSectors;
    EXPECT_EQ(host->command(Medium::flash, static_cast<std::uint16_t>(freeSectors + 1),
                            CommandIndex::writeFile)
                  .status,
              usb::UsbStatus::stall);
    std::array<std::uint8_t, kSectorBytes> data{};
    // A bulk OUT packet sent after the refused command also stalls, which shows the refusal left
    // no write open.
    EXPECT_EQ(device->bulkOut(0x02, data).status, usb::UsbStatus::stall) << "no write is waiting";
    expectUnchanged();
    // Exactly the free space still fits.
    EXPECT_EQ(host->command(Medium::flash, static_cast<std::uint16_t>(freeSectors),
                            CommandIndex::writeFile)
                  .status,
              usb::UsbStatus::ok);
}

TEST_F(RobustnessTest, GarbageDirectorySectorsAreRefusedAndTheDataDropped) {
    // A correct directory sector for a 1000-byte file; each case below spoils its own copy of it.
    auto valid = pcDirectorySector("fine.mp3", 1000);
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    };
    const std::vector<Case> cases{
        {"empty name", [](auto& s) { s[0] = 0; }},
        {"deleted mark", [](auto& s) { s[0] = 0xE5; }},
        {"control character", [](auto& s) { s[1] = 0x07; }},
        {"forbidden character", [](auto& s) { s[1] = '/'; }},
        {"no NUL in byte 25", [](auto& s) { s[25] = 'x'; }},
        {"size beyond the sectors sent",
         [](auto& s) {
             // Read little-endian, bytes 28–29 give 0x0401, one more than the 1024 data bytes the
             // loop sends before the directory sector.
             s[28] = 0x01;
             s[29] = 0x04;
         }},  // 1025
        {"size far below the sectors sent",
         [](auto& s) {
             // A size of 10 is far under the 1024 bytes sent, so it cannot match the sectors
             // either.
             s[28] = 10;
             s[29] = 0;
         }},
        {"all 0xFF", [](auto& s) { std::fill_n(s.begin(), 32, 0xFF); }},
    };
    // Each case is a full write: 2 sectors announced, 1024 data bytes accepted, then the spoiled
    // directory sector stalls. The next round's command succeeding shows that a stall does not
    // leave the write state stuck.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sector = valid;
        c.spoil(sector);
        ASSERT_EQ(host->command(Medium::flash, 2, CommandIndex::writeFile).status,
                  usb::UsbStatus::ok);
        ASSERT_EQ(host->write(patternBytes(1024, 3)), usb::UsbStatus::ok);
        EXPECT_EQ(host->write(sector), usb::UsbStatus::stall);
        EXPECT_EQ(systemArea(readFileBytes(image(Medium::flash))), systemArea(flashBefore));
        // The flash must still list one kept entry, the file written in SetUp.
        EXPECT_EQ(Host::keptEntries(host->status().at(0)).size(), 1u);
    }
    expectUnchanged();
}

TEST_F(RobustnessTest, ReadAndDeleteOfMissingFileNumbers) {
    // Only file 1 exists on the flash, so 0, 2 and the largest 16-bit number all name nothing.
    for (std::uint16_t number : {std::uint16_t{0}, std::uint16_t{2}, std::uint16_t{65535}}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(host->command(Medium::flash, number, CommandIndex::readFile).status,
                  usb::UsbStatus::stall);
        // Deleting a missing number is accepted as a command; its failure comes back afterwards as
        // the status code 0xFF.
        ASSERT_EQ(host->command(Medium::flash, number, CommandIndex::deleteFile).status,
                  usb::UsbStatus::ok);
        EXPECT_EQ(host->statusCodes(2), std::vector<std::uint8_t>{0xFF});
    }
    expectUnchanged();
}

TEST_F(RobustnessTest, CommandsOnAnAbsentCardAndUnknownCommandsStall) {
    struct Case {
        std::uint8_t request;
        std::uint16_t value;
        std::uint16_t index;
    };
    const std::vector<Case> cases{
        {11, 1, 8},  {11, 1, 0}, {11, 1, 1}, {11, 0, 2},  // MMC slot is empty
        {12, 0, 15}, {7, 0, 8},  {9, 0, 3},  {10, 0, 15}, {9, 1, 2},
    };
    // Each entry is the request, value and index of a raw command, and every one must stall.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.request} << "/" << c.value << "/" << c.index);
        EXPECT_EQ(host->command(c.request, c.value, c.index).status, usb::UsbStatus::stall);
    }
    // A stall answers the command only: the next one works.
    EXPECT_EQ(host->readFile(Medium::flash, 1, 5000).bytes, keep);
    expectUnchanged();
}

TEST_F(RobustnessTest, CommandsBeforeConfigurationAreRefused) {
    // A second player object on the same folder, built directly with the folder's settings and
    // never set up by a Host.
    EmulatedPlayer fresh(folder, platform::machine::folderSettings(folder));
    std::array<std::uint8_t, 0> none{};
    // A vendor request to the interface (bmRequestType 0x41) is refused before configuration.
    EXPECT_EQ(fresh.control({0x41, 9, 0, 15, 0}, none).status, usb::UsbStatus::stall);
    std::array<std::uint8_t, 18> descriptor{};
    // A standard GET_DESCRIPTOR for the 18-byte device descriptor still answers; idVendor and
    // idProduct sit little-endian at bytes 8–11.
    usb::UsbResult got = fresh.control({0x80, 6, 0x0100, 0, 18}, descriptor);
    EXPECT_EQ(got.transferred, 18u);
    EXPECT_EQ(descriptor[8] | descriptor[9] << 8, kDefaultIdentity.vid);
    EXPECT_EQ(descriptor[10] | descriptor[11] << 8, kDefaultIdentity.pid);
}

TEST_F(RobustnessTest, RemovalOfThePlayerInTheMiddleOfAWriteLeavesTheMediumAsItWas) {
    // The fault plan removes the player partway through the 65536-byte write, so the write reports
    // detached instead of ok.
    device->setFaults({.removeAt = 40000});
    EXPECT_EQ(host->writeFile(Medium::flash, "half.mp3", patternBytes(65536, 5)),
              usb::UsbStatus::detached);
    EXPECT_TRUE(device->isDetached());
    // Detaching leaves the unplugged marker in the folder and drops the player from the machine's
    // list of attached players.
    EXPECT_TRUE(fs::exists(folder / kUnpluggedMarkName));
    EXPECT_TRUE(platform::machine::attachedPlayers(machine.root()).empty());
    EXPECT_EQ(systemArea(readFileBytes(image(Medium::flash))), systemArea(flashBefore));
    ToolResult check = checkImage(image(Medium::flash));
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST_F(RobustnessTest, RemovalOfTheCardInTheMiddleOfAWriteLeavesTheCardAsItWas) {
    // removalTarget picks the card instead of the player, so only the SMC image is pulled while
    // the flash stays attached.
    device->setFaults({.removeAt = 3000, .removalTarget = RemovalTarget::smc});
    EXPECT_NE(host->writeFile(Medium::smc, "half.mp3", patternBytes(8000, 5)), usb::UsbStatus::ok);
    // The pulled card's image is moved to removedCardPath, not deleted, so its contents can still
    // be checked.
    fs::path pulled = removedCardPath(folder, Medium::smc);
    ASSERT_TRUE(fs::exists(pulled));
    EXPECT_FALSE(fs::exists(image(Medium::smc)));
    EXPECT_EQ(systemArea(readFileBytes(pulled)), systemArea(smcBefore));
    ToolResult check = checkImage(pulled);
    EXPECT_EQ(check.status, 0) << check.output;
    // mtools' mdir lists the pulled image's root in bare form; the half-written file must not
    // appear in it.
    ToolResult listing = runTool("mdir -b -i " + quoted(pulled) + " ::");
    EXPECT_EQ(listing.output.find("half"), std::string::npos) << listing.output;
    // The player itself goes on: the flash answers, the empty slot refuses.
    device->clearFaults();
    // With the card gone only the flash reports, and a read on the SMC slot stalls.
    EXPECT_EQ(host->status().size(), 1u);
    EXPECT_EQ(host->command(Medium::smc, 1, CommandIndex::readFile).status, usb::UsbStatus::stall);
}

TEST_F(RobustnessTest, ReadFailsOrComesShortAtTheGivenByte) {
    // These 100000 bytes become file 2, after keep.mp3.
    auto content = patternBytes(100000, 8);
    ASSERT_EQ(host->writeFile(Medium::flash, "big.mp3", content), usb::UsbStatus::ok);
    struct Case {
        FaultPlan plan;
        usb::UsbStatus status;
        std::size_t bytes;
    };
    // readFailAt ends the transfer with a stall at that byte, and readShortAt ends it there with
    // ok. In both cases the bytes before that point arrive and must match the start of content.
    const std::vector<Case> cases{
        {{.readFailAt = 70000}, usb::UsbStatus::stall, 70000},
        {{.readFailAt = 0}, usb::UsbStatus::stall, 0},
        {{.readShortAt = 1000}, usb::UsbStatus::ok, 1000},
        {{.readShortAt = 65536}, usb::UsbStatus::ok, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes);
        // Each plan replaces the previous one, so the cases do not stack.
        device->setFaults(c.plan);
        auto read = host->readFile(Medium::flash, 2, 100000);
        EXPECT_EQ(read.status, c.status);
        ASSERT_EQ(read.bytes.size(), c.bytes);
        EXPECT_TRUE(std::equal(read.bytes.begin(), read.bytes.end(), content.begin()));
    }
    // After a short end only zero-length packets come, so a waiting host sees its read end.
    device->setFaults({.readShortAt = static_cast<std::uint32_t>(kSectorBytes)});
    ASSERT_EQ(host->command(Medium::flash, 2, CommandIndex::readFile).status, usb::UsbStatus::ok);
    // Asking for two sectors when the short end is at one sector yields exactly one sector.
    EXPECT_EQ(host->read(2 * kSectorBytes).bytes.size(), kSectorBytes);
    std::array<std::uint8_t, kSectorBytes> piece{};
    // A further IN packet returns ok with zero bytes instead of stalling.
    usb::UsbResult after = device->bulkIn(0x81, piece);
    EXPECT_EQ(after.status, usb::UsbStatus::ok);
    EXPECT_EQ(after.transferred, 0u);
}

TEST_F(RobustnessTest, AMediumThatFailsInTheMiddleOfAReadEndsItWithAStall) {
    auto content = patternBytes(100000, 9);
    ASSERT_EQ(host->writeFile(Medium::flash, "big.mp3", content), usb::UsbStatus::ok);
    // The read is opened with a raw request, value and index; the host then drains it in two
    // pieces.
    ASSERT_EQ(host->command(9, 2, 8).status, usb::UsbStatus::ok);
    auto first = host->read(4096);
    ASSERT_EQ(first.status, usb::UsbStatus::ok);
    // The image loses its end, as a failing card loses sectors: reads past it fail.
    fs::resize_file(image(Medium::flash), 64 * 1024);
    auto rest = host->read(100000 - 4096);
    EXPECT_EQ(rest.status, usb::UsbStatus::stall);
    // The stall comes before all 95904 remaining bytes arrive, and whatever did arrive continues
    // the file from byte 4096.
    EXPECT_LT(rest.bytes.size(), 100000u - 4096);
    EXPECT_TRUE(std::equal(rest.bytes.begin(), rest.bytes.end(), content.begin() + 4096));
}

TEST_F(RobustnessTest, StatusCodeFaultsOfDeleteAndFormat) {
    for (std::uint8_t code :
         {std::uint8_t{0xFF}, std::uint8_t{150}, std::uint8_t{1}, std::uint8_t{99}}) {
        SCOPED_TRACE(int{code});
        device->setFaults({.deleteStatus = code});
        ASSERT_EQ(host->command(Medium::flash, 1, CommandIndex::deleteFile).status,
                  usb::UsbStatus::ok);
        std::array<std::uint8_t, 64> packet{};
        usb::UsbResult r = device->bulkIn(0x81, packet);
        EXPECT_EQ(r.transferred, 64u);
        EXPECT_EQ(packet[0], code);
    }
    // formatEnd sets the final code of the format's run of status codes.
    device->setFaults({.formatEnd = 0xFF});
    ASSERT_EQ(host->command(Medium::flash, 0, CommandIndex::formatMedium).status,
              usb::UsbStatus::ok);
    auto codes = host->statusCodes(50);
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes.back(), 0xFF);
    // Every code before the last must be in ascending order, as progress, and the last one is the
    // injected 0xFF.
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end() - 1));
    // The faulted format must leave the flash system area as SetUp left it, with both images
    // clean.
    expectUnchanged();
}

TEST_F(RobustnessTest, FaultsComeFromTheFolderForOtherProcesses) {
    // Every field gets a non-default value, so the round trip below compares each of them.
    FaultPlan plan{.failCommandIndex = 15,
                   .readShortAt = 1234,
                   .removeAt = 99,
                   .removalTarget = RemovalTarget::mmc,
                   .deleteStatus = 150,
                   .formatEnd = 255};
    saveFaultPlan(folder, plan);
    EXPECT_EQ(loadFaultPlan(folder), plan);
    // The device takes the plan from the folder without setFaults, which lets another process
    // inject faults; with this plan the status command stalls.
    EXPECT_EQ(host->statusCommand().status, usb::UsbStatus::stall);
    saveFaultPlan(folder, {.failAllCommands = true});
    EXPECT_EQ(host->command(Medium::flash, 1, CommandIndex::readFile).status,
              usb::UsbStatus::stall);
    // Saving an empty plan removes the fault file instead of writing an empty one; the status then
    // lists both flash and card.
    saveFaultPlan(folder, {});
    EXPECT_FALSE(fs::exists(folder / kFaultFileName));
    EXPECT_EQ(host->status().size(), 2u);
}

TEST_F(RobustnessTest, APlayerFolderThatGoesAwayIsARemoval) {
    // A read is left open, so the removal happens while a transfer is pending.
    ASSERT_EQ(host->command(Medium::flash, 1, CommandIndex::readFile).status, usb::UsbStatus::ok);
    // Removing the folder on the machine side counts as unplugging: both the next command and the
    // pending IN endpoint answer detached.
    platform::machine::detachPlayer(machine.root(), "p1");
    EXPECT_EQ(host->statusCommand().status, usb::UsbStatus::detached);
    std::array<std::uint8_t, kSectorBytes> piece{};
    EXPECT_EQ(device->bulkIn(0x81, piece).status, usb::UsbStatus::detached);
    EXPECT_TRUE(device->isDetached());
}

TEST_F(RobustnessTest, ControlRequestsOnAnotherThreadDoNotDisturbATransfer) {
    auto content = patternBytes(300000, 9);
    ASSERT_EQ(host->writeFile(Medium::flash, "long.mp3", content), usb::UsbStatus::ok);
    std::atomic<bool> done{false};
    // The prober keeps sending GET_STATUS for endpoint 0x81 on its own thread for the whole length
    // of the read.
    std::thread prober([&] {
        std::array<std::uint8_t, 2> status{};
        while (!done)
            device->control({0x82, 0, 0, 0x81, 2}, status);  // GET_STATUS of the IN endpoint
    });
    auto read = host->readFile(Medium::flash, 2, 300000);
    // done is set and the thread joined before the check, so the prober never outlives the read it
    // probes.
    done = true;
    prober.join();
    EXPECT_EQ(read.bytes, content);
}

TEST(BusPacer, ChargesEachTransferItsShareOfTime) {
    using namespace std::chrono;
    BusPacer pacer;
    auto start = BusPacer::Clock::time_point{} + hours(1);
    // With no speed set, charge returns the start time itself, even for 1 MiB.
    EXPECT_EQ(pacer.charge(1 << 20, start), start) << "unthrottled by default";
    pacer.setSpeed(1000000);
    // At speed 1000000, a charge of 500000 takes 500 ms.
    auto first = pacer.charge(500000, start);
    EXPECT_EQ(duration_cast<milliseconds>(first - start).count(), 500);
    // A transfer that starts while the bus is busy waits for it.
    auto second = pacer.charge(250000, start + milliseconds(100));
    // The bus is busy until start+500 ms, so the 250 ms charge runs from there to 750 ms, not from
    // the 100 ms call time.
    EXPECT_EQ(duration_cast<milliseconds>(second - start).count(), 750);
    // A short gap of the host between transfers is made up for: the bus clock runs on.
    auto fourth = pacer.charge(1000, second + microseconds(140));
    // Although it starts 140 µs after second, the 1000 still ends 1000 µs after second, not 1140.
    EXPECT_EQ(duration_cast<microseconds>(fourth - second).count(), 1000);
    // After an idle gap the bus starts afresh.
    auto third = pacer.charge(1000, start + seconds(10));
    // After 10 s idle, the 1 ms charge runs from the call time itself.
    EXPECT_EQ(duration_cast<microseconds>(third - (start + seconds(10))).count(), 1000);
}

}  // namespace
}  // namespace player::test
