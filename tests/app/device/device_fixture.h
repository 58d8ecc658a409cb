// A simulated machine with one player behind the real driver, for the device library's tests:
// message boxes recorded, the device list recorded, jobs run under the real job runner, and the
// player's media examined with mtools.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/device/command_checks.h"
#include "app/device/device_listing.h"
#include "app/device/transfer_context.h"
#include "platform/user/message_box.h"
#include "player/faults.h"
#include "player/medium.h"
#include "tests/player/player_harness.h"

namespace device::test {

using player::test::patternBytes;
using player::test::readFileBytes;
using player::test::writeFileBytes;

class RecordingView : public DeviceListView {
public:
    void removeAllRows() override { rows.clear(); }
    void insertRow(int position, const DeviceRow& row) override {
        rows.insert(rows.begin() + position, row);
    }
    void setListColour(std::uint32_t value) override { colour = value; }
    void setStatusText(const std::string& text) override { statusText = text; }

    std::vector<DeviceRow> rows;
    std::uint32_t colour = 0;
    std::string statusText;
};

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    // The size of the player's flash.
    virtual std::uint32_t flashMiB() const { return 16; }
    void TearDown() override;

    // Boots the kernel stand-in from the machine (the player is plugged in).
    void boot();
    std::filesystem::path image(player::Medium medium = player::Medium::flash) const;
    // A file put straight into a medium image (mcopy).
    void putOnPlayer(const std::string& name, const std::vector<std::uint8_t>& bytes,
                     player::Medium medium = player::Medium::flash);
    // A file of the medium image by name (mcopy); fails the test when it is not there.
    std::vector<std::uint8_t> playerFile(const std::string& name,
                                         player::Medium medium = player::Medium::flash);
    // The names on a medium as mtools lists them, sorted.
    std::vector<std::string> playerNames(player::Medium medium = player::Medium::flash);
    // fsck.fat agrees that the image is clean.
    void expectCleanImage(player::Medium medium = player::Medium::flash);
    void setFaults(const player::FaultPlan& plan);

    // A PC file in the test's PC folder.
    std::filesystem::path pcPath(const std::string& name) const { return pcFolder_ / name; }
    std::filesystem::path writePcFile(const std::string& name,
                                      const std::vector<std::uint8_t>& bytes);
    // The names in the PC folder, sorted.
    std::vector<std::string> pcNames() const;

    void list(int medium = kFlash);
    // Runs the job of the context under a job runner until it closes; records the progress.
    void runJob();
    // Uploads the file at a 1-based position of the current listing to target.
    void upload(int position, const std::filesystem::path& target, bool convert = false,
                bool replace = false);
    // Downloads a PC file to the current medium after the command's checks; true when the
    // re-read listing shows it.
    bool download(const std::filesystem::path& source, bool convert = false);
    std::vector<std::string> boxTexts() const { return boxes_->texts(); }
    Relist relist() {
        return [this] { refreshDeviceList(context_, view_); };
    }

    player::test::TempMachine machine_;
    std::filesystem::path folder_;
    std::filesystem::path pcFolder_;
    std::unique_ptr<platform::user::MessageBoxRecorder> boxes_;
    TransferContext context_;
    RecordingView view_;
    std::vector<int> progress_;
    int handlesAtStart_ = 0;
};

}  // namespace device::test
