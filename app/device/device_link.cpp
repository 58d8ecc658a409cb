/*
 * Reaches the player through the driver's device interface. Discovery enumerates the present
 * interfaces of the class and probes each in discoveryOrder until one opens. openPipe appends a
 * pipe name to the found path and opens it. Commands go as a 20-byte CommandBlock through
 * DeviceIoControl on a handle that is either opened per call or supplied by the caller. Requests
 * that fail because the player is gone are counted in one process-wide counter instead of showing
 * a message.
 */
#include "app/device/device_link.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/device/message_boxes.h"
#include "app/device/message_texts.h"
#include "app/device/player_choice.h"
#include "common/byte_order.h"
#include "platform/user/devices.h"
#include "platform/user/messages.h"
#include "platform/user/setupapi.h"

namespace device {

// The request byte chooses the control code. Every value except the two special ones goes as a
// vendor request.
DWORD controlCodeFor(std::uint8_t request) {
    switch (request) {
        case kRequestCancelTransfer:
            return velloc::ioctlCancelTransfer;
        case kRequestClosePipes:
            return velloc::ioctlAbortPipes;
        default:
            return velloc::ioctlVendorRequest;
    }
}

// Each field is written little-endian at the offset velloc::command_block gives for it.
CommandBlock::CommandBlock(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                           std::uint32_t dataAddress, std::uint32_t lengthAddress) {
    namespace field = velloc::command_block;
    const std::span<std::uint8_t> bytes(bytes_);
    bytes_[field::request] = request;
    common::storeLe16(bytes.subspan(field::value), value);
    common::storeLe16(bytes.subspan(field::index), index);
    common::storeLe32(bytes.subspan(field::dataAddress), dataAddress);
    common::storeLe32(bytes.subspan(field::lengthAddress), lengthAddress);
    bytes_[field::direction] = 0;  // PC to player: nothing is copied back
}

std::uint16_t CommandBlock::read16(std::size_t at) const {
    return common::loadLe16(std::span<const std::uint8_t>(bytes_).subspan(at));
}

std::uint32_t CommandBlock::read32(std::size_t at) const {
    return common::loadLe32(std::span<const std::uint8_t>(bytes_).subspan(at));
}

// The self-move check matters: without it, reset would close the handle that release is about to
// hand back.
OwnedHandle& OwnedHandle::operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
        reset();
        handle_ = other.release();
    }
    return *this;
}

// Leaves this object invalid, so its destructor closes nothing and the caller takes ownership.
HANDLE OwnedHandle::release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
}

void OwnedHandle::reset() {
    if (valid())
        CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

namespace {

HANDLE openForDevice(const char* path) {
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// Writes the name and a NUL. The name must be shorter than kPipeNameCapacity, which the fixed
// names here are.
void setName(std::array<char, DeviceLink::kPipeNameCapacity>& slot, std::string_view name) {
    std::memcpy(slot.data(), name.data(), name.size());
    slot[name.size()] = '\0';
}

// The device information set of the present interfaces of a class, destroyed with its owner.
class InterfaceSet {
public:
    explicit InterfaceSet(const GUID& interfaceClass)
        : set_(SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr,
                                    DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {}
    ~InterfaceSet() {
        if (valid())
            SetupDiDestroyDeviceInfoList(set_);
    }
    InterfaceSet(const InterfaceSet&) = delete;
    InterfaceSet& operator=(const InterfaceSet&) = delete;
    bool valid() const { return set_ != nullptr && set_ != INVALID_HANDLE_VALUE; }
    HDEVINFO get() const { return set_; }

private:
    HDEVINFO set_;
};

}  // namespace

// The slots follow PipeSlot's values. The unused slot 0 and the in slot 1 carry the same name.
DeviceLink::DeviceLink() {
    setName(pipeNames_[0], "PIPE00");
    setName(pipeNames_[1], "PIPE00");
    setName(pipeNames_[2], "PIPE01");
    setName(pipeNames_[3], "PIPE02");
}

DeviceLink::~DeviceLink() = default;

const char* DeviceLink::pipeName(PipeSlot slot) const {
    return pipeNames_[static_cast<std::size_t>(slot)].data();
}

std::vector<std::string> presentInterfacePaths(const GUID& interfaceClass) {
    std::vector<std::string> paths;
    InterfaceSet set(interfaceClass);
    if (!set.valid())
        return paths;
    try {
        for (DWORD member = 0;; ++member) {
            SP_DEVICE_INTERFACE_DATA data{};
            data.cbSize = sizeof data;
            // Running out of members ends the scan. Any other failure skips only that member.
            if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &interfaceClass, member, &data)) {
                if (GetLastError() == platform::user::device_errors::noMoreItems)
                    return paths;
                continue;
            }
            DWORD required = 0;
            // Called with no buffer only to learn the required size in required.
            SetupDiGetDeviceInterfaceDetailA(set.get(), &data, nullptr, 0, &required, nullptr);
            // A size smaller than the fixed record would leave DevicePath outside the allocation,
            // so that member is skipped.
            if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
                continue;
            std::unique_ptr<char[]> storage(new char[required]);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.get());
            // cbSize must hold the fixed record size that the API checks, not the allocated
            // length.
            detail->cbSize = detailRecordSize32;
            if (!SetupDiGetDeviceInterfaceDetailA(set.get(), &data, detail, required, nullptr,
                                                  nullptr))
                continue;
            // strnlen bounds the copy by the bytes allocated after DevicePath in case the path
            // lacks its NUL.
            paths.emplace_back(
                detail->DevicePath,
                strnlen(detail->DevicePath,
                        required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath)));
        }
    } catch (const std::bad_alloc&) {
        // Paths found before the failure are dropped as well.
        return {};  // a failed allocation ends the discovery: nothing found
    }
}

bool DeviceLink::findDevicePath(const GUID& interfaceClass, std::span<char> buffer) {
    if (buffer.empty())
        return false;
    std::vector<std::string> candidates;
    try {
        candidates = discoveryOrder(presentInterfacePaths(interfaceClass));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (const std::string& path : candidates) {
        // A path that does not fit the buffer cannot be used.
        if (path.size() + 1 > buffer.size())
            continue;
        std::memcpy(buffer.data(), path.data(), path.size());
        buffer[path.size()] = '\0';
        // The probe only tests that the path opens. Its handle closes at the end of the iteration.
        OwnedHandle probe(openForDevice(buffer.data()));
        if (probe.valid()) {
            notePlayerInUse(path);
            return true;
        }
    }
    // Called with an empty path when no candidate opened.
    notePlayerInUse({});
    return false;
}

HANDLE DeviceLink::openPipe(PipeSlot slot) {
    std::array<char, kPathCapacity> found{};
    if (!findDevicePath(velloc::interfaceClassGuid, found))
        return INVALID_HANDLE_VALUE;
    const std::string_view path(found.data());
    const std::string_view name(pipeName(slot));
    // Path, backslash, pipe name and NUL must fit the path buffer.
    if (path.size() + 1 + name.size() + 1 > devicePath_.size())
        return INVALID_HANDLE_VALUE;
    std::memcpy(devicePath_.data(), path.data(), path.size());
    devicePath_[path.size()] = '\\';
    std::memcpy(devicePath_.data() + path.size() + 1, name.data(), name.size());
    devicePath_[path.size() + 1 + name.size()] = '\0';
    // The composed path stays in devicePath_ for devicePath() to report after the call.
    return openForDevice(devicePath_.data());
}

bool DeviceLink::deliver(HANDLE handle, std::uint8_t request, std::uint16_t value,
                         std::uint16_t index) {
    // The addresses point at variables of the sender; the length variable holds 0, so no data
    // stage follows and nothing is copied back.
    std::uint32_t dataVariable = 0;
    // Both variables live on this stack frame, which stays alive through the synchronous
    // DeviceIoControl call.
    std::uint32_t lengthVariable = 0;
    platform::user::UserAddress dataAddress(&dataVariable, sizeof dataVariable);
    platform::user::UserAddress lengthAddress(&lengthVariable, sizeof lengthVariable);
    CommandBlock block(request, value, index, dataAddress.value(), lengthAddress.value());
    DWORD returned = 0;
    // The block serves as both input and output buffer. The direction byte is 0, so no data is
    // copied back into it.
    return DeviceIoControl(handle, controlCodeFor(request), block.bytes().data(),
                           CommandBlock::kSize, block.bytes().data(), CommandBlock::kSize,
                           &returned, nullptr) != FALSE;
}

namespace {

std::atomic<std::uint64_t>& removalCount() {
    // Shared by every DeviceLink and thread in the process. It is atomic so concurrent failures
    // are all counted.
    static std::atomic<std::uint64_t> count = 0;
    return count;
}

}  // namespace

// The bus no longer reaches a pulled-out player; the driver refuses every request of one that is
// being removed.
bool DeviceLink::failedByRemoval() {
    // Read first, so no later call can overwrite the error of the failed request.
    const DWORD error = GetLastError();
    if (error != platform::user::device_errors::deviceNotConnected &&
        error != platform::user::device_errors::accessDenied)
        return false;
    ++removalCount();
    return true;
}

std::uint64_t DeviceLink::removalsSeen() {
    return removalCount();
}

bool DeviceLink::sendCommand(std::uint8_t request, std::uint16_t value, std::uint16_t index) {
    // The handle is opened and closed within this call, and a removal failure shows no box.
    OwnedHandle own(openPipe(PipeSlot::in));
    if (!own.valid()) {
        showSystemBox(text::kFailedToOpen);
        return false;
    }
    if (!deliver(own.get(), request, value, index)) {
        if (!failedByRemoval())
            showSystemBox(text::kIoctlFailedConnectCard);
        return false;
    }
    return true;
}

bool DeviceLink::sendCommandOnHandle(HANDLE handle, std::uint8_t request, std::uint16_t value,
                                     std::uint16_t index) {
    // Both INVALID_HANDLE_VALUE and null are rejected, since each can stand for a missing handle
    // in the Win32 API.
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        showSystemBox(text::kFailedToOpen);
        return false;
    }
    if (!deliver(handle, request, value, index)) {
        if (!failedByRemoval())
            showSystemBox(text::kIoctlFailed);
        return false;
    }
    return true;
}

}  // namespace device
