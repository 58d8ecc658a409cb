// Real players through libusb: the real libusb code opens a usbdevfs node whose requests an
// emulated player answers (tests/support/usbdevfs_bed.h), while the machine runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "app/device/device_link.h"
#include "app/device/device_listing.h"
#include "app/device/player_choice.h"
#include "app/device/transfer_context.h"
#include "platform/kernel/device_events.h"
#include "platform/machine/machine.h"
#include "platform/machine/player_settings.h"
#include "platform/user/message_box.h"
#include "tests/player/player_harness.h"
#include "tests/support/case_names.h"
#include "tests/support/source_tree.h"
#include "tests/support/usbdevfs_bed.h"
#include "usb/player_descriptors.h"

namespace {

namespace fs = std::filesystem;
using platform::kernel::DeviceEvent;
using platform::kernel::DeviceEventKind;
using platform::machine::PlayerKind;
using platform::machine::PlayerListing;

constexpr const char* kRealName = "usb-1-2";

// The kernel's device events of the whole process, kept for the tests to wait on.
class EventLog {
public:
    static EventLog& instance() {
        static EventLog* log = [] {
            auto* created = new EventLog;
            platform::kernel::addDeviceEventListener(
                [created](const DeviceEvent& event) { created->add(event); });
            return created;
        }();
        return *log;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    // Waits until the device of that name had count events of that kind.
    void waitFor(DeviceEventKind kind, const std::string& name, std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            return static_cast<std::size_t>(
                       std::ranges::count_if(events_, [&](const DeviceEvent& event) {
                           return event.kind == kind && event.name == name;
                       })) >= count;
        });
    }

private:
    void add(const DeviceEvent& event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DeviceEvent> events_;
};

class RecordingView : public device::DeviceListView {
public:
    void removeAllRows() override { rows.clear(); }
    void insertRow(int position, const device::DeviceRow& row) override {
        rows.insert(rows.begin() + position, row);
    }
    void setListColour(std::uint32_t) override {}
    void setStatusText(const std::string& text) override { statusText = text; }

    std::vector<device::DeviceRow> rows;
    std::string statusText;
};

class RealPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        EventLog::instance().clear();
        fs::create_directories(machine_.root() / "windows" / "inf");
        fs::copy_file(tests::sourceDir() / "driver" / "Velloc.inf",
                      machine_.root() / "windows" / "inf" / "Velloc.inf");
        // The player at the other end of the node lives outside the machine's own players.
        playerFolder_ = bedPlayers_.attach("bed", 4);
        player_ = platform::machine::openEmulatedPlayer(playerFolder_);
        previousPresenter_ = platform::user::setMessageBoxPresenter(
            [this](const platform::user::MessageBoxRequest& request) {
                boxes_.push_back(request.text);
                return IDOK;
            });
    }
    void TearDown() override {
        platform::machine::shutDownMachine();
        platform::machine::choosePlayer("");
        device::setRealPlayerTest({});
        platform::user::setMessageBoxPresenter(previousPresenter_);
    }

    void plugRealPlayer() {
        bed_.plug(player_, player::kDefaultIdentity.vid, player::kDefaultIdentity.pid);
        EventLog::instance().waitFor(DeviceEventKind::arrival, kRealName);
    }

    static std::vector<PlayerListing> players() { return platform::machine::listPlayers(); }

    void putSongOnBedPlayer() {
        player::test::writeFileBytes(machine_.root() / "SONG.MP3",
                                     player::test::patternBytes(3000, 5));
        ASSERT_EQ(
            player::test::runTool("mcopy -i " + player::test::quoted(playerFolder_ / "flash.img") +
                                  " " + player::test::quoted(machine_.root() / "SONG.MP3") + " ::")
                .status,
            0);
    }
    // The current medium's listing, as the window's Refresh makes it.
    RecordingView listing() {
        RecordingView view;
        device::refreshDeviceList(context_, view);
        return view;
    }

    player::test::TempMachine machine_;
    player::test::TempMachine bedPlayers_;
    fs::path playerFolder_;
    std::shared_ptr<player::EmulatedPlayer> player_;
    tavro_test::UsbdevfsBed bed_;
    std::vector<std::string> boxes_;
    platform::user::MessageBoxPresenter previousPresenter_;
    device::TransferContext context_;
};

TEST_F(RealPlayerTest, ChosenRealPlayerServesTheListingThroughUsbdevfs) {
    player::test::writeFileBytes(machine_.root() / "SONG.MP3", player::test::patternBytes(3000, 5));
    ASSERT_EQ(
        player::test::runTool("mcopy -i " + player::test::quoted(playerFolder_ / "flash.img") +
                              " " + player::test::quoted(machine_.root() / "SONG.MP3") + " ::")
            .status,
        0);
    machine_.attach("p1", 4);
    platform::machine::choosePlayer(kRealName);
    platform::machine::bootMachineFrom(machine_.root());
    plugRealPlayer();

    device::TransferContext context;
    RecordingView view;
    device::refreshDeviceList(context, view);

    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0].name, "SONG     .MP3");
    EXPECT_GT(bed_.urbsAnswered(), 2u);
}

// The main program's choice among the players: a real one that arrives takes over from the
// emulated one in use once no job runs, and the emulated one comes back when it is pulled.
TEST_F(RealPlayerTest, ArrivingRealPlayerTakesOverFromTheEmulatedOneWhenNoJobRuns) {
    device::setRealPlayerTest(&platform::machine::isRealPlayerInterface);
    machine_.attach("p1", 4);
    platform::machine::bootMachineFrom(machine_.root());
    const auto found = [] {
        device::DeviceLink link;
        std::array<char, device::DeviceLink::kPathCapacity> path{};
        EXPECT_TRUE(link.findDevicePath(velloc::interfaceClassGuid, path));
        return std::string(path.data());
    };
    const auto isOn = [](const std::string& path, const std::string& name) {
        return path.find("#" + name + "#") != std::string::npos;
    };
    ASSERT_TRUE(isOn(found(), "p1")) << found();

    plugRealPlayer();
    device::TransferContext context;
    // The list shows the emulated player: discovery stays there until the window follows.
    EXPECT_TRUE(isOn(found(), "p1")) << found();
    context.jobRunning = 1;
    EXPECT_FALSE(device::followDeviceChange(context, DBT_DEVICEARRIVAL));
    EXPECT_TRUE(isOn(found(), "p1")) << found();
    context.jobRunning = 0;
    EXPECT_FALSE(device::followDeviceChange(context, DBT_DEVICEREMOVEPENDING));
    EXPECT_TRUE(device::followDeviceChange(context, DBT_DEVICEARRIVAL));
    EXPECT_TRUE(isOn(found(), kRealName)) << found();
    // On the real player, a second arrival changes nothing.
    EXPECT_FALSE(device::followDeviceChange(context, DBT_DEVICEARRIVAL));

    bed_.unplug();
    EventLog::instance().waitFor(DeviceEventKind::removeComplete, kRealName);
    EXPECT_TRUE(device::followDeviceChange(context, DBT_DEVICEREMOVECOMPLETE));
    EXPECT_TRUE(isOn(found(), "p1")) << found();
}

// Plug-ins and removals as libusb's hot-plug events report them, and as the periodic look that
// stands in where libusb has none finds them.
struct PlugWatchCase {
    const char* name;
    const char* hotplugSetting;  // TAVRO_USB_HOTPLUG, or null
    platform::machine::PlugWatch watch;
};

class RealPlayerPlugTest : public RealPlayerTest,
                           public ::testing::WithParamInterface<PlugWatchCase> {
protected:
    void SetUp() override {
        if (GetParam().hotplugSetting != nullptr)
            ::setenv("TAVRO_USB_HOTPLUG", GetParam().hotplugSetting, 1);
        RealPlayerTest::SetUp();
    }
    void TearDown() override {
        RealPlayerTest::TearDown();
        ::unsetenv("TAVRO_USB_HOTPLUG");
    }
};

TEST_P(RealPlayerPlugTest, PlayerPluggedInWhileRunningIsListedFirstBesideTheEmulatedOne) {
    machine_.attach("p1", 4);
    platform::machine::bootMachineFrom(machine_.root());
    EXPECT_EQ(platform::machine::realPlayerWatch(), GetParam().watch);
    ASSERT_EQ(players().size(), 1u);
    EXPECT_EQ(players()[0].kind, PlayerKind::emulated);

    plugRealPlayer();

    const auto listed = players();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, kRealName);
    EXPECT_EQ(listed[0].kind, PlayerKind::real);
    EXPECT_EQ(listed[0].busPosition, "1-2");
    EXPECT_EQ(listed[0].vid, player::kDefaultIdentity.vid);
    EXPECT_EQ(listed[0].pid, player::kDefaultIdentity.pid);
    EXPECT_TRUE(listed[0].openable) << listed[0].note;
    EXPECT_EQ(listed[1].name, "p1");
    EXPECT_TRUE(listed[1].openable) << listed[1].note;
    // The kernel's own driver stepped aside for the player's driver.
    EXPECT_EQ(bed_.kernelDriverTakeovers(), 1);
    EXPECT_FALSE(bed_.kernelDriverBound());
}

TEST_P(RealPlayerPlugTest, UnpluggedPlayerIsRemovedAndShutDownGivesTheInterfaceBack) {
    platform::machine::bootMachineFrom(machine_.root());
    EXPECT_EQ(platform::machine::realPlayerWatch(), GetParam().watch);
    plugRealPlayer();
    bed_.unplug();
    EventLog::instance().waitFor(DeviceEventKind::removeComplete, kRealName);
    EXPECT_TRUE(players().empty());

    // Plugged in again at the same place: the same name comes back.
    bed_.plug(player_, player::kDefaultIdentity.vid, player::kDefaultIdentity.pid);
    EventLog::instance().waitFor(DeviceEventKind::arrival, kRealName, 2);
    EXPECT_FALSE(bed_.kernelDriverBound());
    platform::machine::shutDownMachine();
    EXPECT_TRUE(bed_.kernelDriverBound());
}

TEST_P(RealPlayerPlugTest, PlayerPluggedOutAndBackInBetweenTwoLooksIsServedAgain) {
    putSongOnBedPlayer();
    platform::machine::bootMachineFrom(machine_.root());
    plugRealPlayer();
    EXPECT_EQ(listing().rows.size(), 1u);

    // Out and in again at once: the machine may never see the player missing, but the device
    // plugged in is another one, with an address of its own.
    bed_.unplug();
    bed_.plug(player_, player::kDefaultIdentity.vid, player::kDefaultIdentity.pid);
    EventLog::instance().waitFor(DeviceEventKind::arrival, kRealName, 2);
    const auto listed = players();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, kRealName);
    EXPECT_TRUE(listed[0].openable) << listed[0].note;
    EXPECT_EQ(listed[0].identity.name(), kRealName);
    const auto rows = listing().rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "SONG     .MP3");
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

INSTANTIATE_TEST_SUITE_P(
    Watch, RealPlayerPlugTest,
    ::testing::Values(PlugWatchCase{"HotplugEvents", nullptr,
                                    platform::machine::PlugWatch::hotplugEvents},
                      PlugWatchCase{"Polling", "poll", platform::machine::PlugWatch::polling}),
    tests::namedBy([](const auto& c) { return c.name; }));

// One fault on the wire that the player recovers from costs the listing that meets it, with its
// message, and never the player: the next listing works, in either watch.
using Fault = tavro_test::UsbdevfsBed::Fault;

struct PassingFaultCase {
    const char* name;
    Fault fault;
    std::uint8_t endpoint;  // 0: the command on the default pipe
    // Whether the listing that meets it says so; what the listing makes of a garbled answer is
    // the listing's affair, here only the recovery counts.
    bool failsWithMessage;
};

class RealPlayerFaultTest
    : public RealPlayerTest,
      public ::testing::WithParamInterface<std::tuple<PlugWatchCase, PassingFaultCase>> {
protected:
    void SetUp() override {
        if (const char* setting = std::get<0>(GetParam()).hotplugSetting)
            ::setenv("TAVRO_USB_HOTPLUG", setting, 1);
        RealPlayerTest::SetUp();
    }
    void TearDown() override {
        RealPlayerTest::TearDown();
        ::unsetenv("TAVRO_USB_HOTPLUG");
    }
};

TEST_P(RealPlayerFaultTest, CostsOneListingAndTheNextListingWorks) {
    const auto& [watch, fault] = GetParam();
    putSongOnBedPlayer();
    platform::machine::choosePlayer(kRealName);
    platform::machine::bootMachineFrom(machine_.root());
    EXPECT_EQ(platform::machine::realPlayerWatch(), watch.watch);
    plugRealPlayer();
    ASSERT_EQ(listing().rows.size(), 1u);
    ASSERT_TRUE(boxes_.empty()) << boxes_.front();

    bed_.injectOnce(fault.fault, fault.endpoint);
    const auto failed = listing();
    EXPECT_FALSE(bed_.faultPending());
    if (fault.failsWithMessage) {
        EXPECT_TRUE(failed.rows.empty());
        EXPECT_EQ(boxes_.size(), 1u);
    }
    const auto boxesOfTheFault = boxes_.size();

    const auto again = listing();
    ASSERT_EQ(again.rows.size(), 1u);
    EXPECT_EQ(again.rows[0].name, "SONG     .MP3");
    EXPECT_EQ(boxes_.size(), boxesOfTheFault) << boxes_.back();
    ASSERT_EQ(players().size(), 1u);
    EXPECT_TRUE(players()[0].openable) << players()[0].note;
    // The player was never reset: it answered again on its own.
    EXPECT_EQ(bed_.portResets(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Wire, RealPlayerFaultTest,
    ::testing::Combine(
        ::testing::Values(PlugWatchCase{"HotplugEvents", nullptr,
                                        platform::machine::PlugWatch::hotplugEvents},
                          PlugWatchCase{"Polling", "poll", platform::machine::PlugWatch::polling}),
        ::testing::Values(PassingFaultCase{"ErrorOnCommand", Fault::transactionError, 0, true},
                          PassingFaultCase{"SilenceOnCommand", Fault::silence, 0, true},
                          PassingFaultCase{"StallOnCommand", Fault::stall, 0, true},
                          PassingFaultCase{"ErrorOnReply", Fault::transactionError,
                                           usb::player_descriptors::kEndpointIn, true},
                          PassingFaultCase{"StallOnReply", Fault::stall,
                                           usb::player_descriptors::kEndpointIn, true},
                          PassingFaultCase{"GarbledReply", Fault::garbage,
                                           usb::player_descriptors::kEndpointIn, false})),
    tests::namedBy([](const auto& c) {
        return std::string(std::get<0>(c).name) + std::get<1>(c).name;
    }));

}  // namespace
