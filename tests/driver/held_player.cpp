/*
 * Stands between the machine and a player, passing control, bulk OUT and resets straight through
 * while counting bulk IN bytes against an allowance. Once the allowance is spent, bulk IN answers
 * NAK and wakes waitUntilHolding, until release() lifts the hold for good. One mutex guards the
 * allowance and both flags, shared by the host's bulkIn calls and the test thread.
 */
#include "tests/driver/held_player.h"

#include <algorithm>
#include <chrono>

namespace tavro_test {

HeldPlayer::HeldPlayer(std::unique_ptr<usb::UsbDevice> player, std::size_t holdAfter)
    : player_(std::move(player)), allowance_(holdAfter) {
    player_->setActivityListener([this] { signalActivity(); });
}

usb::UsbResult HeldPlayer::control(const usb::SetupPacket& setup, std::span<std::uint8_t> data) {
    return player_->control(setup, data);
}

usb::UsbResult HeldPlayer::bulkIn(std::uint8_t endpointAddress, std::span<std::uint8_t> buffer) {
    std::unique_lock lock(mutex_);
    if (released_) {
        lock.unlock();
        return player_->bulkIn(endpointAddress, buffer);
    }
    if (allowance_ == 0) {
        askedPastHold_ = true;
        holding_.notify_all();
        return {usb::UsbStatus::nak, 0};
    }
    // Example: allowance 100 and a 512-byte buffer give a 100-byte inner read, leave the allowance
    // at 0 and turn ok into NAK. The next call then meets the zero allowance. A short inner read
    // stays ok and ends the transfer.
    const std::size_t allowed = std::min(buffer.size(), allowance_);
    auto result = player_->bulkIn(endpointAddress, buffer.first(allowed));
    allowance_ -= std::min(result.transferred, allowance_);
    // Cut at the hold, the transfer is not over: the host keeps it open and asks again.
    if (result.status == usb::UsbStatus::ok && allowed < buffer.size() &&
        result.transferred == allowed)
        result.status = usb::UsbStatus::nak;
    return result;
}

usb::UsbResult HeldPlayer::bulkOut(std::uint8_t endpointAddress,
                                   std::span<const std::uint8_t> data) {
    return player_->bulkOut(endpointAddress, data);
}

void HeldPlayer::resetEndpoint(std::uint8_t endpointAddress) {
    player_->resetEndpoint(endpointAddress);
}

void HeldPlayer::portReset() {
    player_->portReset();
}

bool HeldPlayer::waitUntilHolding() {
    {
        std::unique_lock lock(mutex_);
        if (holding_.wait_for(lock, std::chrono::minutes(1), [this] { return askedPastHold_; }))
            return true;
    }
    // A read that never came to the hold must not stay waiting on it when the test gives up.
    release();
    return false;
}

void HeldPlayer::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    signalActivity();
}

}  // namespace tavro_test
