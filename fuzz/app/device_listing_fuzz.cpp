// The main program's status and directory listing (refreshDeviceList) against a player that
// answers the listing's reads with anything: status blocks with any medium number, file count
// and directory sector count, directory sectors with any entries, reads of any length (none
// included) and failed reads, through the real driver and kernel stand-in. Nothing may crash
// or hang, however many directory sectors a status block announces; the rows and the context
// stay within their 64 entries a medium, and the verifier finds nothing.
//
// One simulated machine runs for the whole process, in a temporary folder removed at exit; its
// player's bulk IN endpoint answers from the input, every other request from an emulated player.
//
// Input: a first byte (bits 0 and 1: the current medium, 1 + value % 3; bit 2: the status
// command fails), then the bulk IN answers to the end: a 16-bit little-endian length (0xFFFF: a
// stall, which fails the read; otherwise value % 513 bytes) and that many bytes. Past the
// answers the endpoint stalls, so a read never waits for the bulk time-out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/device/device_listing.h"
#include "app/device/transfer_context.h"
#include "fuzz/input_reader.h"
#include "platform/kernel/verifier_report.h"
#include "platform/machine/machine.h"
#include "platform/machine/player_folders.h"
#include "platform/machine/player_settings.h"
#include "platform/user/message_box.h"
#include "tests/support/source_tree.h"
#include "tests/support/temp_folder.h"
#include "usb/device.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kStallAnswer = 0xFFFF;
constexpr std::size_t kLongestAnswer = 512;
constexpr std::uint8_t kStatusCommandFails = 0x04;

void failOnVerifierViolations() {
    const auto violations = platform::kernel::verifierViolations();
    if (violations.empty())
        return;
    for (const auto& violation : violations)
        std::fprintf(stderr, "verifier: %s\n", violation.c_str());
    std::abort();
}

// One answer of the bulk IN endpoint: its bytes, or a stall.
struct InAnswer {
    bool stall = false;
    std::vector<std::uint8_t> bytes;
};

// A player whose bulk IN endpoint gives the scripted answers, one a transfer; descriptors,
// configuration and the other endpoints come from an emulated player.
class ScriptedInPlayer : public usb::UsbDevice {
public:
    explicit ScriptedInPlayer(std::unique_ptr<usb::UsbDevice> player)
        : player_(std::move(player)) {}

    void script(std::deque<InAnswer> answers, bool failCommands) {
        std::lock_guard lock(mutex_);
        answers_ = std::move(answers);
        failCommands_ = failCommands;
    }

    usb::UsbResult control(const usb::SetupPacket& setup, std::span<std::uint8_t> data) override {
        {
            std::lock_guard lock(mutex_);
            if (failCommands_ && (setup.bmRequestType & 0x60) == 0x40)
                return {usb::UsbStatus::stall, 0};
        }
        return player_->control(setup, data);
    }
    usb::UsbResult bulkIn(std::uint8_t, std::span<std::uint8_t> buffer) override {
        std::lock_guard lock(mutex_);
        if (answers_.empty() || answers_.front().stall)
            return {usb::UsbStatus::stall, 0};
        const auto answer = std::move(answers_.front());
        answers_.pop_front();
        const std::size_t count = std::min(answer.bytes.size(), buffer.size());
        std::copy_n(answer.bytes.begin(), count, buffer.begin());
        return {usb::UsbStatus::ok, count};
    }
    usb::UsbResult bulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data) override {
        return player_->bulkOut(endpoint, data);
    }
    void resetEndpoint(std::uint8_t endpoint) override {
        {
            std::lock_guard lock(mutex_);
            // A reset clears the stall that ended the script, not the answers still due.
            if (!answers_.empty() && answers_.front().stall)
                answers_.pop_front();
        }
        player_->resetEndpoint(endpoint);
    }
    void portReset() override { player_->portReset(); }

private:
    std::unique_ptr<usb::UsbDevice> player_;
    std::mutex mutex_;
    std::deque<InAnswer> answers_;
    bool failCommands_ = false;
};

class CountingView : public device::DeviceListView {
public:
    void removeAllRows() override { rows = 0; }
    void insertRow(int position, const device::DeviceRow& row) override {
        if (position < 0 || position > rows || row.name.size() > 27 || row.type.size() > 3) {
            std::fprintf(stderr, "row %d of %d: \"%s\" type \"%s\"\n", position, rows,
                         row.name.c_str(), row.type.c_str());
            std::abort();
        }
        ++rows;
    }
    void setListColour(std::uint32_t) override {}
    void setStatusText(const std::string&) override {}

    int rows = 0;
};

class ListingHarness {
public:
    ListingHarness() {
        const fs::path infs = temp_.path() / "windows" / "inf";
        fs::create_directories(infs);
        fs::copy_file(tests::sourceDir() / "driver" / "Velloc.inf", infs / "Velloc.inf");
        // The player lives outside the machine's players: the harness plugs it in itself.
        const fs::path outside = temp_.path() / "outside";
        platform::machine::attachPlayer(outside, "fuzz", player::PlayerSettings{}, 1);
        player_ = std::make_shared<ScriptedInPlayer>(platform::machine::openPlayer(
            platform::machine::existingPlayerFolder(outside, "fuzz")));
        platform::machine::bootMachineFrom(temp_.path());
        if (!platform::machine::attachUsbDevice("fuzz", player_)) {
            std::fprintf(stderr, "the player's driver did not start\n");
            std::abort();
        }
    }
    ~ListingHarness() {
        platform::machine::shutDownMachine();
        failOnVerifierViolations();
    }
    ListingHarness(const ListingHarness&) = delete;
    ListingHarness& operator=(const ListingHarness&) = delete;

    void run(fuzz::InputReader& in) {
        const std::uint8_t flags = in.byte();
        std::deque<InAnswer> answers;
        while (!in.empty()) {
            const std::uint16_t length = in.u16();
            if (length == kStallAnswer) {
                answers.push_back({true, {}});
                continue;
            }
            const auto bytes = in.bytes(length % (kLongestAnswer + 1));
            answers.push_back({false, {bytes.begin(), bytes.end()}});
        }
        player_->script(std::move(answers), (flags & kStatusCommandFails) != 0);

        device::TransferContext context;
        context.currentMedium = 1 + flags % 3;
        CountingView view;
        {
            platform::user::MessageBoxRecorder boxes;
            device::refreshDeviceList(context, view);
        }
        for (std::size_t medium = 0; medium < context.listedCount.size(); ++medium) {
            const int listed = context.listedCount[medium];
            if (listed < 0 || static_cast<std::size_t>(listed) > context.entries[medium].size()) {
                std::fprintf(stderr, "%d entries listed, %zu kept\n", listed,
                             context.entries[medium].size());
                std::abort();
            }
        }
        if (view.rows > context.listedCount[static_cast<std::size_t>(context.currentMedium)]) {
            std::fprintf(stderr, "%d rows for %d entries\n", view.rows,
                         context.listedCount[static_cast<std::size_t>(context.currentMedium)]);
            std::abort();
        }
        failOnVerifierViolations();
    }

private:
    tests::TempFolder temp_{"tavro-fuzz-listing"};
    std::shared_ptr<ScriptedInPlayer> player_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ListingHarness harness;
    fuzz::InputReader in({data, size});
    harness.run(in);
    return 0;
}
