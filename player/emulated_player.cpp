/*
 * Acts as the USB device side of the player. Vendor control requests go to the firmware, other
 * control requests to a built-in handler, and bulk IN and OUT move reply and command data through
 * the same firmware. One mutex guards all state, and the private helpers expect it to be held.
 * Each vendor command reloads the fault plan and bus speed and restarts the byte count that
 * planned removals are measured against. Every bulk result passes through the pacer.
 */
#include "player/emulated_player.h"

#include <algorithm>

#include "player/player_folder.h"
#include "usb/player_descriptors.h"
#include "usb/player_protocol.h"
#include "usb/requests.h"

namespace player {

namespace {

namespace descriptors = usb::player_descriptors;

usb::UsbResult ok(std::size_t bytes = 0) {
    return {usb::UsbStatus::ok, bytes};
}
usb::UsbResult stall(std::size_t bytes = 0) {
    return {usb::UsbStatus::stall, bytes};
}

// The copy is limited to what both the descriptor and the host's buffer hold. A host asking for 8
// of the 18 device-descriptor bytes gets the first 8.
usb::UsbResult sendDescriptor(std::span<const std::uint8_t> descriptor,
                              std::span<std::uint8_t> data) {
    std::size_t n = std::min(descriptor.size(), data.size());
    std::copy_n(descriptor.begin(), n, data.begin());
    return ok(n);
}

}  // namespace

// Without player settings the device starts detached and stays so, since checkAttached only ever
// sets detached_.
EmulatedPlayer::EmulatedPlayer(std::filesystem::path folder,
                               std::unique_ptr<FolderSettings> settings)
    : folder_(std::move(folder)), firmware_(folder_), settings_(std::move(settings)) {
    auto playerSettings = settings_->playerSettings();
    identity_ = playerSettings ? playerSettings->identity : kDefaultIdentity;
    pacer_.setSpeed(playerSettings ? playerSettings->busBytesPerSecond : 0);
    detached_ = !playerSettings;
}

UsbIdentity EmulatedPlayer::identity() const {
    std::lock_guard lock(mutex_);
    return identity_;
}

bool EmulatedPlayer::isDetached() const {
    std::lock_guard lock(mutex_);
    return detached_;
}

void EmulatedPlayer::setFaults(const FaultPlan& plan) {
    std::lock_guard lock(mutex_);
    faultOverride_ = plan;
}

void EmulatedPlayer::clearFaults() {
    std::lock_guard lock(mutex_);
    faultOverride_.reset();
}

// The device detaches for good once the player settings vanish or the folder is marked unplugged.
// The firmware's pending work is abandoned once, on that change.
bool EmulatedPlayer::checkAttached() {
    if (!detached_ && (!settings_->playerSettings() || isMarkedUnplugged(folder_))) {
        detached_ = true;
        firmware_.abandon();
    }
    return !detached_;
}

usb::UsbResult EmulatedPlayer::control(const usb::SetupPacket& setup,
                                       std::span<std::uint8_t> data) {
    // replied is decided under the lock but acted on only after the lock is released, so
    // signalActivity runs without mutex_ held.
    bool replied = false;
    usb::UsbResult result;
    {
        std::lock_guard lock(mutex_);
        if (!checkAttached())
            return {usb::UsbStatus::detached, 0};
        // Only kVendorToInterface requests reach the firmware; every other type goes to the
        // standard handler.
        if (setup.bmRequestType == protocol::kVendorToInterface) {
            result = vendorCommand(setup);
            replied = result.status == usb::UsbStatus::ok;
        } else {
            result = standardRequest(setup, data);
        }
    }
    // A reply is ready on the IN endpoint: the host may retry a waiting read at once.
    if (replied)
        signalActivity();
    return result;
}

// Stalls until SET_CONFIGURATION has chosen configuration 1.
usb::UsbResult EmulatedPlayer::vendorCommand(const usb::SetupPacket& setup) {
    if (!configured_)
        return stall();
    // Speed and fault plan are re-read for each command, so folder edits apply from the next
    // command on; an override from setFaults wins.
    if (auto settings = settings_->playerSettings())
        pacer_.setSpeed(settings->busBytesPerSecond);
    faults_ = faultOverride_ ? *faultOverride_ : settings_->faultPlan();
    // Each command restarts the removal byte count and clears both halts, whatever the previous
    // command left behind.
    commandBytes_ = 0;
    inHalted_ = false;
    outHalted_ = false;
    return firmware_.command(setup.bRequest, setup.wValue, setup.wIndex, faults_, pacer_.speed())
               ? ok()
               : stall();
}

usb::UsbResult EmulatedPlayer::standardRequest(const usb::SetupPacket& setup,
                                               std::span<std::uint8_t> data) {
    namespace r = usb::request;
    // No answer is longer than the host's wLength.
    data = data.first(std::min<std::size_t>(data.size(), setup.wLength));
    // Only IN and OUT have halt state; the spare endpoint and any other address give null.
    auto halted = [&](std::uint16_t endpoint) -> bool* {
        if (endpoint == descriptors::kEndpointIn)
            return &inHalted_;
        if (endpoint == descriptors::kEndpointOut)
            return &outHalted_;
        return nullptr;
    };
    switch (setup.bmRequestType) {
        case usb::request_type::kStandardDeviceOut:
            if (setup.bRequest == r::setAddress)
                return ok();
            // Value 0 unconfigures and 1 configures. Either way a pending command is dropped and
            // both halts are cleared.
            if (setup.bRequest == r::setConfiguration) {
                if (setup.wValue > descriptors::kConfigurationValue)
                    return stall();
                configured_ = setup.wValue == descriptors::kConfigurationValue;
                firmware_.abandon();
                inHalted_ = outHalted_ = false;
                return ok();
            }
            // Device features are accepted and have no effect.
            if (setup.bRequest == r::setFeature || setup.bRequest == r::clearFeature)
                return ok();
            return stall();
        case usb::request_type::kStandardDeviceIn:
            if (setup.bRequest == r::getDescriptor) {
                // The high byte of wValue is the descriptor type and the low byte its index, so
                // 0x0200 asks for configuration descriptor 0.
                auto type = static_cast<std::uint8_t>(setup.wValue >> 8);
                auto index = static_cast<std::uint8_t>(setup.wValue);
                if (type == usb::descriptor_type::device && index == 0)
                    return sendDescriptor(
                        descriptors::deviceDescriptor(identity_.vid, identity_.pid), data);
                if (type == usb::descriptor_type::configuration && index == 0)
                    return sendDescriptor(descriptors::kConfigurationDescriptor, data);
                if (type == usb::descriptor_type::string && index == 0)
                    return sendDescriptor(descriptors::kLanguageDescriptor, data);
                return stall();
            }
            if (setup.bRequest == r::getConfiguration) {
                std::array<std::uint8_t, 1> value{configured_ ? descriptors::kConfigurationValue
                                                              : std::uint8_t{0}};
                return sendDescriptor(value, data);
            }
            // Device status is two zero bytes.
            if (setup.bRequest == r::getStatus)
                return sendDescriptor(std::array<std::uint8_t, 2>{}, data);
            return stall();
        case usb::request_type::kStandardInterfaceOut:
            // Only alternate setting 0 of interfaces 0 and 1 exists.
            if (setup.bRequest == r::setInterface && setup.wValue == 0 && setup.wIndex <= 1)
                return ok();
            return stall();
        case usb::request_type::kStandardInterfaceIn:
            // Both answers are zeros: two status bytes, or the single byte of alternate setting 0.
            if ((setup.bRequest == r::getStatus || setup.bRequest == r::getInterface) &&
                setup.wIndex <= 1)
                return sendDescriptor(std::array<std::uint8_t, 2>{},
                                      data.first(std::min<std::size_t>(
                                          data.size(), setup.bRequest == r::getStatus ? 2 : 1)));
            return stall();
        case usb::request_type::kStandardEndpointOut:
            // A halt on the spare endpoint is acknowledged without keeping any state; other
            // unknown endpoints stall.
            if ((setup.bRequest == r::clearFeature || setup.bRequest == r::setFeature) &&
                setup.wValue == usb::kEndpointHaltFeature) {
                bool* flag = halted(setup.wIndex);
                if (flag)
                    *flag = setup.bRequest == r::setFeature;
                return flag || setup.wIndex == descriptors::kEndpointSpare ? ok() : stall();
            }
            return stall();
        case usb::request_type::kStandardEndpointIn:
            if (setup.bRequest == r::getStatus) {
                // Bit 0 of the status reports a halt; an endpoint without halt state always
                // reports 0.
                bool* flag = halted(setup.wIndex);
                std::array<std::uint8_t, 2> status{static_cast<std::uint8_t>(flag && *flag ? 1 : 0),
                                                   0};
                return sendDescriptor(status, data);
            }
            return stall();
        default:
            return stall();
    }
}

// Example: with removal planned at 1000 bytes, 800 already moved and 512 wanted, 200 may move; at
// or past 1000, nothing may.
std::size_t EmulatedPlayer::bytesBeforeRemoval(std::size_t wanted) {
    // A card pulled mid-transfer leaves the bus transfer running; only the player's removal cuts
    // it.
    if (!faults_.removeAt || faults_.removalTarget != RemovalTarget::player)
        return wanted;
    if (commandBytes_ >= *faults_.removeAt)
        return 0;
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(wanted, *faults_.removeAt - commandBytes_));
}

// The removal fires once the count reaches removeAt, even after 0 bytes. removeAt is then cleared,
// so it fires at most once per command. A player removal also marks the folder unplugged; a card
// removal changes only the folder and the transfer goes on.
void EmulatedPlayer::countMoved(std::size_t bytes) {
    commandBytes_ += bytes;
    if (!faults_.removeAt || commandBytes_ < *faults_.removeAt)
        return;
    switch (faults_.removalTarget) {
        case RemovalTarget::player:
            markUnplugged(folder_);
            detached_ = true;
            firmware_.abandon();
            break;
        case RemovalTarget::smc:
        case RemovalTarget::mmc: {
            Medium slot = faults_.removalTarget == RemovalTarget::smc ? Medium::smc : Medium::mmc;
            try {
                removeCard(folder_, slot);
            } catch (const FolderError&) {
                // The slot is empty already.
            }
            break;
        }
    }
    faults_.removeAt.reset();
}

// With no speed set, the result's busyUntil is left as it came.
usb::UsbResult EmulatedPlayer::paced(usb::UsbResult result) {
    if (pacer_.speed() != 0)
        result.busyUntil = pacer_.charge(result.transferred);
    return result;
}

usb::UsbResult EmulatedPlayer::bulkIn(std::uint8_t endpointAddress,
                                      std::span<std::uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    if (detached_)
        return {usb::UsbStatus::detached, 0};
    if (!configured_)
        return stall();
    // The spare endpoint never has data: it NAKs rather than stalls.
    if (endpointAddress == descriptors::kEndpointSpare)
        return {usb::UsbStatus::nak, 0};
    if (endpointAddress != descriptors::kEndpointIn || inHalted_)
        return stall();
    std::size_t allowed = bytesBeforeRemoval(buffer.size());
    usb::UsbResult result;
    if (allowed == 0 && !buffer.empty()) {
        // The removal is due before this transfer moves anything.
        countMoved(0);
        result = {detached_ ? usb::UsbStatus::detached : usb::UsbStatus::stall, 0};
    } else {
        // The pull is capped at allowed bytes, so a planned player removal cuts the reply at the
        // exact byte.
        auto pulled = firmware_.reply().pull(buffer.first(allowed));
        countMoved(pulled.bytes);
        switch (pulled.outcome) {
            case ReplyStream::Outcome::data:
                result = ok(pulled.bytes);
                break;
            case ReplyStream::Outcome::nothing:
                result = {usb::UsbStatus::nak, 0};
                break;
            case ReplyStream::Outcome::failed:
                // A failed reply halts IN until cleared; the bytes already pulled are still
                // counted and reported.
                inHalted_ = true;
                result = stall(pulled.bytes);
                break;
        }
        // A removal set off by this transfer's bytes overrides the firmware's outcome.
        if (detached_)
            result.status = usb::UsbStatus::detached;
    }
    return paced(result);
}

usb::UsbResult EmulatedPlayer::bulkOut(std::uint8_t endpointAddress,
                                       std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    if (detached_)
        return {usb::UsbStatus::detached, 0};
    if (!configured_ || endpointAddress != descriptors::kEndpointOut || outHalted_)
        return stall();
    std::size_t allowed = bytesBeforeRemoval(data.size());
    usb::UsbResult result = ok(allowed);
    // Nothing reaches the firmware when allowed is 0. A refusal halts OUT and reports no bytes
    // taken.
    if (allowed > 0 && firmware_.receive(data.first(allowed)) == Firmware::Accepted::no) {
        outHalted_ = true;
        result = stall(0);
    }
    countMoved(allowed);
    if (detached_)
        result.status = usb::UsbStatus::detached;
    else if (allowed < data.size() && result.status == usb::UsbStatus::ok)
        result.status = usb::UsbStatus::stall;
    return paced(result);
}

// Only the halt flags change; the firmware's command state is kept.
void EmulatedPlayer::resetEndpoint(std::uint8_t endpointAddress) {
    std::lock_guard lock(mutex_);
    if (endpointAddress == descriptors::kEndpointIn)
        inHalted_ = false;
    if (endpointAddress == descriptors::kEndpointOut)
        outHalted_ = false;
}

// After a reset the host must set the configuration again before any vendor command or bulk
// transfer.
void EmulatedPlayer::portReset() {
    std::lock_guard lock(mutex_);
    configured_ = false;
    inHalted_ = outHalted_ = false;
    firmware_.abandon();
}

}  // namespace player
