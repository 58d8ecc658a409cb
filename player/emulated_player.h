// An emulated player on the USB bus: the standard device requests, the vendor commands of the
// firmware, its bulk endpoints with halts, fault injection and an optional bus speed.
//
// Vendor commands and bulk transfers work once the host has set the configuration. A stalled
// bulk endpoint stays halted until the host clears it (reset pipe, CLEAR_FEATURE), a port reset,
// or the next vendor command, which starts afresh.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "player/bus_pacer.h"
#include "player/faults.h"
#include "player/firmware.h"
#include "player/folder_settings.h"
#include "player/identity.h"
#include "usb/device.h"

namespace player {

class EmulatedPlayer final : public usb::UsbDevice {
public:
    EmulatedPlayer(std::filesystem::path folder, std::unique_ptr<FolderSettings> settings);

    usb::UsbResult control(const usb::SetupPacket& setup, std::span<std::uint8_t> data) override;
    usb::UsbResult bulkIn(std::uint8_t endpointAddress, std::span<std::uint8_t> buffer) override;
    usb::UsbResult bulkOut(std::uint8_t endpointAddress,
                           std::span<const std::uint8_t> data) override;
    void resetEndpoint(std::uint8_t endpointAddress) override;
    void portReset() override;

    // Faults to show instead of those in the folder's faults.ini, until cleared.
    void setFaults(const FaultPlan& plan);
    void clearFaults();

    UsbIdentity identity() const;
    bool isDetached() const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    usb::UsbResult standardRequest(const usb::SetupPacket& setup, std::span<std::uint8_t> data);
    usb::UsbResult vendorCommand(const usb::SetupPacket& setup);
    // How many of wanted bytes may move before a planned removal; performs the removal when it
    // is due.
    std::size_t bytesBeforeRemoval(std::size_t wanted);
    void countMoved(std::size_t bytes);
    bool checkAttached();
    // The bus time of bytes: the result carries the moment they have crossed the bus.
    usb::UsbResult paced(usb::UsbResult result);

    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    Firmware firmware_;
    UsbIdentity identity_;
    std::unique_ptr<FolderSettings> settings_;
    std::optional<FaultPlan> faultOverride_;
    FaultPlan faults_;  // those of the current command
    BusPacer pacer_;
    std::uint64_t commandBytes_ = 0;  // bulk bytes moved since the last command
    bool configured_ = false;
    bool detached_ = false;
    bool inHalted_ = false;
    bool outHalted_ = false;
};

}  // namespace player
