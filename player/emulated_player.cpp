#include "player/emulated_player.h"

#include <algorithm>
#include <thread>

#include "player/descriptors.h"
#include "player/machine.h"
#include "player/protocol.h"

namespace player {

namespace {

constexpr std::uint8_t kStandardToDevice = 0x00;
constexpr std::uint8_t kStandardToInterface = 0x01;
constexpr std::uint8_t kStandardToEndpoint = 0x02;
constexpr std::uint8_t kStandardFromDevice = 0x80;
constexpr std::uint8_t kStandardFromInterface = 0x81;
constexpr std::uint8_t kStandardFromEndpoint = 0x82;

UsbResult ok(std::size_t bytes = 0) {
    return {UsbStatus::ok, bytes};
}
UsbResult stall(std::size_t bytes = 0) {
    return {UsbStatus::stall, bytes};
}

UsbResult sendDescriptor(std::span<const std::uint8_t> descriptor, std::span<std::uint8_t> data) {
    std::size_t n = std::min(descriptor.size(), data.size());
    std::copy_n(descriptor.begin(), n, data.begin());
    return ok(n);
}

}  // namespace

EmulatedPlayer::EmulatedPlayer(std::filesystem::path folder)
    : folder_(std::move(folder)), firmware_(folder_) {
    auto settings = loadPlayerSettings(folder_);
    identity_ = settings ? settings->identity : kDefaultIdentity;
    pacer_.setSpeed(settings ? settings->busBytesPerSecond : 0);
    detached_ = !settings;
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

void EmulatedPlayer::setBusSpeed(std::uint64_t bytesPerSecond) {
    std::lock_guard lock(mutex_);
    speedOverride_ = bytesPerSecond;
    pacer_.setSpeed(bytesPerSecond);
}

void EmulatedPlayer::clearBusSpeed() {
    std::lock_guard lock(mutex_);
    speedOverride_.reset();
}

bool EmulatedPlayer::checkAttached() {
    if (!detached_ && !isPluggedIn(folder_)) {
        detached_ = true;
        firmware_.abandon();
    }
    return !detached_;
}

UsbResult EmulatedPlayer::control(const SetupPacket& setup, std::span<std::uint8_t> data) {
    bool replied = false;
    UsbResult result;
    {
        std::lock_guard lock(mutex_);
        if (!checkAttached())
            return {UsbStatus::detached, 0};
        if (setup.bmRequestType == protocol::kVendorToInterface) {
            result = vendorCommand(setup);
            replied = result.status == UsbStatus::ok;
        } else {
            result = standardRequest(setup, data);
        }
    }
    // A reply is ready on the IN endpoint: the host may retry a waiting read at once.
    if (replied)
        signalActivity();
    return result;
}

UsbResult EmulatedPlayer::vendorCommand(const SetupPacket& setup) {
    if (!configured_)
        return stall();
    if (auto settings = loadPlayerSettings(folder_); settings && !speedOverride_)
        pacer_.setSpeed(settings->busBytesPerSecond);
    faults_ = faultOverride_ ? *faultOverride_ : loadFaultPlan(folder_);
    commandBytes_ = 0;
    inHalted_ = false;
    outHalted_ = false;
    return firmware_.command(setup.bRequest, setup.wValue, setup.wIndex, faults_) ? ok() : stall();
}

UsbResult EmulatedPlayer::standardRequest(const SetupPacket& setup, std::span<std::uint8_t> data) {
    namespace r = usb::request;
    data = data.first(std::min<std::size_t>(data.size(), setup.wLength));
    auto halted = [&](std::uint16_t endpoint) -> bool* {
        if (endpoint == usb::kEndpointIn)
            return &inHalted_;
        if (endpoint == usb::kEndpointOut)
            return &outHalted_;
        return nullptr;
    };
    switch (setup.bmRequestType) {
        case kStandardToDevice:
            if (setup.bRequest == r::setAddress)
                return ok();
            if (setup.bRequest == r::setConfiguration) {
                if (setup.wValue > usb::kConfigurationValue)
                    return stall();
                configured_ = setup.wValue == usb::kConfigurationValue;
                firmware_.abandon();
                inHalted_ = outHalted_ = false;
                return ok();
            }
            if (setup.bRequest == r::setFeature || setup.bRequest == r::clearFeature)
                return ok();
            return stall();
        case kStandardFromDevice:
            if (setup.bRequest == r::getDescriptor) {
                auto type = static_cast<std::uint8_t>(setup.wValue >> 8);
                auto index = static_cast<std::uint8_t>(setup.wValue);
                if (type == usb::descriptor_type::device && index == 0)
                    return sendDescriptor(usb::deviceDescriptor(identity_), data);
                if (type == usb::descriptor_type::configuration && index == 0)
                    return sendDescriptor(usb::kConfigurationDescriptor, data);
                if (type == usb::descriptor_type::string && index == 0)
                    return sendDescriptor(usb::kLanguageDescriptor, data);
                return stall();
            }
            if (setup.bRequest == r::getConfiguration) {
                std::array<std::uint8_t, 1> value{configured_ ? usb::kConfigurationValue
                                                              : std::uint8_t{0}};
                return sendDescriptor(value, data);
            }
            if (setup.bRequest == r::getStatus)
                return sendDescriptor(std::array<std::uint8_t, 2>{}, data);
            return stall();
        case kStandardToInterface:
            if (setup.bRequest == r::setInterface && setup.wValue == 0 && setup.wIndex <= 1)
                return ok();
            return stall();
        case kStandardFromInterface:
            if ((setup.bRequest == r::getStatus || setup.bRequest == r::getInterface) &&
                setup.wIndex <= 1)
                return sendDescriptor(std::array<std::uint8_t, 2>{},
                                      data.first(std::min<std::size_t>(
                                          data.size(), setup.bRequest == r::getStatus ? 2 : 1)));
            return stall();
        case kStandardToEndpoint:
            if ((setup.bRequest == r::clearFeature || setup.bRequest == r::setFeature) &&
                setup.wValue == usb::kEndpointHaltFeature) {
                bool* flag = halted(setup.wIndex);
                if (flag)
                    *flag = setup.bRequest == r::setFeature;
                return flag || setup.wIndex == usb::kEndpointSpare ? ok() : stall();
            }
            return stall();
        case kStandardFromEndpoint:
            if (setup.bRequest == r::getStatus) {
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
            } catch (const MachineError&) {
                // The slot is empty already.
            }
            break;
        }
    }
    faults_.removeAt.reset();
}

void EmulatedPlayer::pace(std::size_t bytes, std::unique_lock<std::mutex>& lock) {
    auto until = pacer_.charge(bytes);
    lock.unlock();
    std::this_thread::sleep_until(until);
}

UsbResult EmulatedPlayer::bulkIn(std::uint8_t endpointAddress, std::span<std::uint8_t> buffer) {
    std::unique_lock lock(mutex_);
    if (detached_)
        return {UsbStatus::detached, 0};
    if (!configured_)
        return stall();
    if (endpointAddress == usb::kEndpointSpare)
        return {UsbStatus::nak, 0};
    if (endpointAddress != usb::kEndpointIn || inHalted_)
        return stall();
    std::size_t allowed = bytesBeforeRemoval(buffer.size());
    UsbResult result;
    if (allowed == 0 && !buffer.empty()) {
        // The removal is due before this transfer moves anything.
        countMoved(0);
        result = {detached_ ? UsbStatus::detached : UsbStatus::stall, 0};
    } else {
        auto pulled = firmware_.reply().pull(buffer.first(allowed));
        countMoved(pulled.bytes);
        switch (pulled.outcome) {
            case ReplyStream::Outcome::data:
                result = ok(pulled.bytes);
                break;
            case ReplyStream::Outcome::nothing:
                result = {UsbStatus::nak, 0};
                break;
            case ReplyStream::Outcome::failed:
                inHalted_ = true;
                result = stall(pulled.bytes);
                break;
        }
        if (detached_)
            result.status = UsbStatus::detached;
    }
    pace(result.transferred, lock);
    return result;
}

UsbResult EmulatedPlayer::bulkOut(std::uint8_t endpointAddress,
                                  std::span<const std::uint8_t> data) {
    std::unique_lock lock(mutex_);
    if (detached_)
        return {UsbStatus::detached, 0};
    if (!configured_ || endpointAddress != usb::kEndpointOut || outHalted_)
        return stall();
    std::size_t allowed = bytesBeforeRemoval(data.size());
    UsbResult result = ok(allowed);
    if (allowed > 0 && firmware_.receive(data.first(allowed)) == Firmware::Accepted::no) {
        outHalted_ = true;
        result = stall(0);
    }
    countMoved(allowed);
    if (detached_)
        result.status = UsbStatus::detached;
    else if (allowed < data.size() && result.status == UsbStatus::ok)
        result.status = UsbStatus::stall;
    pace(result.transferred, lock);
    return result;
}

void EmulatedPlayer::resetEndpoint(std::uint8_t endpointAddress) {
    std::lock_guard lock(mutex_);
    if (endpointAddress == usb::kEndpointIn)
        inHalted_ = false;
    if (endpointAddress == usb::kEndpointOut)
        outHalted_ = false;
}

void EmulatedPlayer::portReset() {
    std::lock_guard lock(mutex_);
    configured_ = false;
    inHalted_ = outHalted_ = false;
    firmware_.abandon();
}

}  // namespace player
