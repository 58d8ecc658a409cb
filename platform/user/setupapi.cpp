#include "platform/user/setupapi.h"

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/io_requests.h"
#include "platform/kernel/machine_boot.h"
#include "platform/kernel/present_devices.h"
#include "platform/user/devices.h"
#include "platform/user/messages.h"

namespace {

namespace device_errors = platform::user::device_errors;

// A present device as a set lists it.
struct DeviceEntry {
    GUID setupClass;
    std::vector<std::string> hardwareIds;  // none: the device has no such property
    std::string description;
    std::string service;  // empty while the device has no driver
};

// A set of interfaces of one class or a set of devices; a snapshot taken when the set was made.
struct InterfaceSet {
    GUID classGuid;
    std::vector<std::string> paths;
    std::vector<DeviceEntry> devices;
};

// Every machine has its system root device (a device without hardware ids) and the USB root
// hub that the players hang from; then come the attached devices in the order they came.
std::vector<DeviceEntry> presentDevices() {
    std::vector<DeviceEntry> devices{
        {GUID_DEVCLASS_SYSTEM, {}, "System root device", {}},
        {GUID_DEVCLASS_USB, {"USB\\ROOT_HUB"}, "USB Root Hub", "usbhub"},
    };
    for (auto& device : platform::kernel::presentDevices())
        devices.push_back({GUID_DEVCLASS_USB, std::move(device.hardwareIds), "USB device",
                           device.service.value_or("")});
    return devices;
}

// A property's value as the registry stores it: a string with its null, or strings each with
// its null and one more null at the end; nothing when the device lacks the property.
std::optional<std::string> propertyValue(const DeviceEntry& device, DWORD property, DWORD* type) {
    switch (property) {
        case SPDRP_HARDWAREID: {
            if (device.hardwareIds.empty())
                return std::nullopt;
            std::string value;
            for (const auto& id : device.hardwareIds)
                value += id + '\0';
            *type = REG_MULTI_SZ;
            return value + '\0';
        }
        case SPDRP_DEVICEDESC:
            *type = REG_SZ;
            return device.description + '\0';
        case SPDRP_SERVICE:
            if (device.service.empty())
                return std::nullopt;
            *type = REG_SZ;
            return device.service + '\0';
        default:
            return std::nullopt;
    }
}

struct SetTable {
    std::mutex mutex;
    std::map<HDEVINFO, std::unique_ptr<InterfaceSet>> sets;
};

SetTable& sets() {
    static SetTable instance;
    return instance;
}

// Runs use on the set of the handle under the table's lock; false when the handle is unknown.
template <typename Use>
bool withSet(HDEVINFO handle, Use use) {
    auto& table = sets();
    std::lock_guard lock(table.mutex);
    const auto found = table.sets.find(handle);
    if (found == table.sets.end())
        return false;
    use(*found->second);
    return true;
}

constexpr std::size_t detailPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

}  // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR, HWND, DWORD flags) {
    const bool allClasses = (flags & DIGCF_ALLCLASSES) != 0;
    if (classGuid == nullptr && !allClasses) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    platform::kernel::bootMachine();
    auto set = std::make_unique<InterfaceSet>();
    set->classGuid = classGuid != nullptr ? *classGuid : GUID{};
    if ((flags & DIGCF_DEVICEINTERFACE) != 0 && classGuid != nullptr) {
        set->paths = platform::kernel::io::interfacePaths(*classGuid);
    } else {
        // Only present devices exist on this machine, so DIGCF_PRESENT changes nothing.
        for (auto& device : presentDevices())
            if (allClasses || device.setupClass == *classGuid)
                set->devices.push_back(std::move(device));
    }
    HDEVINFO handle = set.get();
    auto& table = sets();
    std::lock_guard lock(table.mutex);
    table.sets.emplace(handle, std::move(set));
    return handle;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, LPVOID, const GUID* classGuid, DWORD memberIndex,
                                 SP_DEVICE_INTERFACE_DATA* interfaceData) {
    if (interfaceData == nullptr || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(device_errors::invalidUserBuffer);
        return FALSE;
    }
    DWORD error = ERROR_SUCCESS;
    const bool known = withSet(handle, [&](const InterfaceSet& set) {
        if (classGuid != nullptr && !(*classGuid == set.classGuid))
            error = device_errors::noMoreItems;
        else if (memberIndex >= set.paths.size())
            error = device_errors::noMoreItems;
        else {
            interfaceData->InterfaceClassGuid = set.classGuid;
            interfaceData->Flags = 1;  // active
            interfaceData->Reserved = memberIndex;
        }
    });
    if (!known)
        error = ERROR_INVALID_HANDLE;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                      DWORD* requiredSize, LPVOID) {
    if (interfaceData == nullptr || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(device_errors::invalidUserBuffer);
        return FALSE;
    }
    std::string path;
    bool inSet = false;
    if (!withSet(handle, [&](const InterfaceSet& set) {
            if (interfaceData->Reserved < set.paths.size()) {
                path = set.paths[interfaceData->Reserved];
                inSet = true;
            }
        })) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!inSet) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto needed = static_cast<DWORD>(detailPathOffset + path.size() + 1);
    if (requiredSize != nullptr)
        *requiredSize = needed;
    if (detail == nullptr || detailSize < needed) {
        SetLastError(device_errors::insufficientBuffer);
        return FALSE;
    }
    if (detail->cbSize != detailRecordSize32 &&
        detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        SetLastError(device_errors::invalidUserBuffer);
        return FALSE;
    }
    auto* target = reinterpret_cast<char*>(detail) + detailPathOffset;
    std::memcpy(target, path.c_str(), path.size() + 1);
    return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD memberIndex, SP_DEVINFO_DATA* deviceInfoData) {
    if (deviceInfoData == nullptr || deviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(device_errors::invalidUserBuffer);
        return FALSE;
    }
    DWORD error = ERROR_SUCCESS;
    const bool known = withSet(handle, [&](const InterfaceSet& set) {
        if (memberIndex >= set.devices.size()) {
            error = ERROR_NO_MORE_ITEMS;
            return;
        }
        deviceInfoData->ClassGuid = set.devices[memberIndex].setupClass;
        deviceInfoData->DevInst = memberIndex + 1;
        deviceInfoData->Reserved = memberIndex;
    });
    SetLastError(known ? error : ERROR_INVALID_HANDLE);
    return known && error == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO handle, SP_DEVINFO_DATA* deviceInfoData,
                                       DWORD property, DWORD* propertyRegDataType,
                                       BYTE* propertyBuffer, DWORD propertyBufferSize,
                                       DWORD* requiredSize) {
    if (deviceInfoData == nullptr || deviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(device_errors::invalidUserBuffer);
        return FALSE;
    }
    DWORD error = ERROR_SUCCESS;
    DWORD type = 0;
    std::optional<std::string> value;
    const bool known = withSet(handle, [&](const InterfaceSet& set) {
        if (deviceInfoData->Reserved >= set.devices.size())
            error = ERROR_INVALID_PARAMETER;
        else
            value = propertyValue(set.devices[deviceInfoData->Reserved], property, &type);
    });
    if (!known)
        error = ERROR_INVALID_HANDLE;
    else if (error == ERROR_SUCCESS && !value)
        error = ERROR_INVALID_DATA;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    const auto needed = static_cast<DWORD>(value->size());
    if (requiredSize != nullptr)
        *requiredSize = needed;
    if (propertyBuffer == nullptr && propertyBufferSize != 0) {
        SetLastError(device_errors::invalidUserBuffer);
        return FALSE;
    }
    if (propertyBufferSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(propertyBuffer, value->data(), value->size());
    if (propertyRegDataType != nullptr)
        *propertyRegDataType = type;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
    auto& table = sets();
    std::lock_guard lock(table.mutex);
    if (table.sets.erase(handle) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
