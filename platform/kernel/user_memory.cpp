// The 32-bit user address space and the checked copies that drivers use on it.
#include "platform/kernel/user_memory.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/kernel/wdm.h"

namespace platform::kernel {
namespace {

struct Range {
    std::uint8_t* address;
    std::size_t length;
};

// Ranges are placed one after another from 64 KiB on, 16-byte aligned, with a gap after each so
// that a copy running off one range never lands in the next.
constexpr std::uint64_t firstAddress = 0x00010000;
constexpr std::uint64_t addressLimit = 0x7FFF0000;
constexpr std::uint64_t guardGap = 16;

struct AddressSpace {
    std::mutex mutex;
    std::map<std::uint32_t, Range> ranges;
    std::uint64_t next = firstAddress;
};

AddressSpace& space() {
    // Never destroyed: devices are still removed while the process exits.
    static auto* instance = new AddressSpace;
    return *instance;
}

// Runs copy on the host memory of [userAddress, userAddress + length) under the lock, so the
// range cannot be unmapped during the copy.
template <typename Copy>
NTSTATUS withRange(ULONG userAddress, SIZE_T length, Copy copy) {
    auto& s = space();
    std::lock_guard lock(s.mutex);
    auto found = s.ranges.upper_bound(userAddress);
    if (found == s.ranges.begin())
        return STATUS_ACCESS_VIOLATION;
    --found;
    const std::uint64_t offset = std::uint64_t{userAddress} - found->first;
    if (offset > found->second.length || length > found->second.length - offset)
        return STATUS_ACCESS_VIOLATION;
    if (length > 0)
        copy(found->second.address + offset);
    return STATUS_SUCCESS;
}

}  // namespace

std::uint32_t mapUserRange(void* address, std::size_t length) {
    auto& s = space();
    std::lock_guard lock(s.mutex);
    const std::uint64_t start = s.next;
    const std::uint64_t end = start + length;
    if (address == nullptr || end + guardGap > addressLimit)
        return 0;
    s.next = (end + guardGap + 15) / 16 * 16;
    const auto userAddress = static_cast<std::uint32_t>(start);
    s.ranges[userAddress] = Range{static_cast<std::uint8_t*>(address), length};
    return userAddress;
}

void unmapUserRange(std::uint32_t userAddress) {
    auto& s = space();
    std::lock_guard lock(s.mutex);
    s.ranges.erase(userAddress);
}

}  // namespace platform::kernel

NTSTATUS ProbeAndCopyFromUser(PVOID destination, ULONG userAddress, SIZE_T length) {
    return platform::kernel::withRange(userAddress, length, [&](const std::uint8_t* source) {
        std::memcpy(destination, source, length);
    });
}

NTSTATUS ProbeAndCopyToUser(ULONG userAddress, const void* source, SIZE_T length) {
    return platform::kernel::withRange(
        userAddress, length, [&](std::uint8_t* target) { std::memcpy(target, source, length); });
}
