/*
 * Opens a set of all present devices, reads each one's hardware-id multi-string into a reused
 * buffer and scans it for an exact match. The walk stops at a match or at a failed read, and the
 * result is then judged from the last error, not from which stop was taken.
 */
#include "installer/present_device_check.h"

#include <cstring>
#include <vector>

#include "installer/silent_errors.h"
#include "platform/user/messages.h"
#include "platform/user/setupapi.h"

namespace drovane {
namespace {

// A device information set, destroyed with its owner.
class DeviceSet {
public:
    DeviceSet()
        : handle_(
              SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT)) {}
    ~DeviceSet() {
        if (valid())
            SetupDiDestroyDeviceInfoList(handle_);
    }
    DeviceSet(const DeviceSet&) = delete;
    DeviceSet& operator=(const DeviceSet&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HDEVINFO get() const { return handle_; }

private:
    HDEVINFO handle_;
};

enum class IdsRead { read, absent, failed };

// The device's hardware-id multi-string, asked for with no buffer first and then with a zeroed
// buffer of the size the platform asks for, as often as it asks for more.
IdsRead readHardwareIds(const DeviceSet& set, SP_DEVINFO_DATA& device, std::vector<char>& ids) {
    ids.clear();
    DWORD type = 0;
    DWORD required = 0;
    // The first pass has an empty vector, so the call fails with ERROR_INSUFFICIENT_BUFFER and
    // reports the required size. Each retry allocates exactly that many zeroed bytes. A required
    // size no larger than the buffer counts as a failure, so the loop cannot repeat forever.
    while (!SetupDiGetDeviceRegistryPropertyA(set.get(), &device, SPDRP_HARDWAREID, &type,
                                              reinterpret_cast<BYTE*>(ids.data()),
                                              static_cast<DWORD>(ids.size()), &required)) {
        const DWORD error = GetLastError();
        // ERROR_INVALID_DATA means the device has no hardware-id property, so the device is passed
        // over rather than failing the walk.
        if (error == ERROR_INVALID_DATA)
            return IdsRead::absent;
        if (error != ERROR_INSUFFICIENT_BUFFER || required <= ids.size())
            return IdsRead::failed;
        ids.assign(required, '\0');
    }
    return IdsRead::read;
}

bool listsId(const std::vector<char>& ids, const std::string& id) {
    // The scan stops at an empty string, which ends a multi-string, or at the vector's end.
    // strnlen keeps an unterminated last string inside the vector.
    for (std::size_t at = 0; at < ids.size() && ids[at] != '\0';) {
        const char* text = ids.data() + at;
        const std::size_t length = strnlen(text, ids.size() - at);
        if (length == id.size() && std::memcmp(text, id.data(), length) == 0)
            return true;
        at += length + 1;
    }
    return false;
}

}  // namespace

bool presentDeviceCarries(const std::string& id) {
    const DeviceSet set;
    if (!set.valid()) {
        discardErrorText(GetLastError());
        return false;
    }
    std::vector<char> ids;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set.get(), index, &device); ++index) {
        const IdsRead result = readHardwareIds(set, device, ids);
        if (result == IdsRead::failed)
            break;
        if (result == IdsRead::read && listsId(ids, id))
            break;
    }
    // Running out of devices leaves ERROR_NO_MORE_ITEMS, so the result is false. After a match,
    // the result is true only if the last error then reads 0.
    const DWORD error = GetLastError();
    if (error != ERROR_SUCCESS)
        discardErrorText(error);
    return error == ERROR_SUCCESS;
}

}  // namespace drovane
