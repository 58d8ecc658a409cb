/*
 * Implements device-interface sets: SetupDiGetClassDevsA snapshots the interface paths of one
 * class into a heap set whose address is the returned handle, and a lock-guarded table maps
 * handles to sets until SetupDiDestroyDeviceInfoList erases them. SetupDiEnumDeviceInterfaces
 * checks an index against the snapshot and stores it in the caller's Reserved field.
 * SetupDiGetDeviceInterfaceDetailA reads that index back to find the path, so its interface data
 * must come from enumerating the same set. Because the snapshot is fixed, interfaces that appear
 * later are seen only through a new set.
 */
#include "platform/user/setupapi.h"

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/io_requests.h"
#include "platform/kernel/machine_boot.h"
#include "platform/user/devices.h"
#include "platform/user/messages.h"

namespace {

namespace device_errors = platform::user::device_errors;

struct InterfaceSet {
    GUID classGuid;
    std::vector<std::string> paths;  // a snapshot taken when the set was made
};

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
    // use runs with the table's lock held, so it must not call anything that takes that lock.
    use(*found->second);
    return true;
}

// Where DevicePath begins; the size asked for is this offset plus the path length plus its null.
constexpr std::size_t detailPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

}  // namespace

// Only interface sets are made: a null class or flags without DIGCF_DEVICEINTERFACE fail, and
// other flags and the enumerator are ignored.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR, HWND, DWORD flags) {
    if (classGuid == nullptr || (flags & DIGCF_DEVICEINTERFACE) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    platform::kernel::bootMachine();
    auto set = std::make_unique<InterfaceSet>();
    set->classGuid = *classGuid;
    set->paths = platform::kernel::io::interfacePaths(*classGuid);
    // The set's own address, taken before ownership moves into the table; the unique_ptr keeps
    // that address fixed as the map changes.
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
        // A class other than the set's gives noMoreItems, as does an index past the end, e.g.
        // index 3 of a set with three paths.
        if (classGuid != nullptr && !(*classGuid == set.classGuid))
            error = device_errors::noMoreItems;
        else if (memberIndex >= set.paths.size())
            error = device_errors::noMoreItems;
        else {
            interfaceData->InterfaceClassGuid = set.classGuid;
            interfaceData->Flags = 1;  // active
            // The member index, which SetupDiGetDeviceInterfaceDetailA uses to find the path.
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
    // A 20-character path with the path starting at offset 4 needs 4 + 20 + 1 = 25 bytes.
    const auto needed = static_cast<DWORD>(detailPathOffset + path.size() + 1);
    if (requiredSize != nullptr)
        *requiredSize = needed;
    // requiredSize is filled before this check, so a first call with no buffer learns the size.
    if (detail == nullptr || detailSize < needed) {
        SetLastError(device_errors::insufficientBuffer);
        return FALSE;
    }
    // cbSize is accepted both as a 32-bit caller sets it (5) and as this build's sizeof, which
    // padding can make larger.
    if (detail->cbSize != detailRecordSize32 &&
        detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        SetLastError(device_errors::invalidUserBuffer);
        return FALSE;
    }
    auto* target = reinterpret_cast<char*>(detail) + detailPathOffset;
    std::memcpy(target, path.c_str(), path.size() + 1);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
    auto& table = sets();
    std::lock_guard lock(table.mutex);
    // An unknown or already destroyed handle erases nothing; erasing frees the set, so the handle
    // is dead afterwards.
    if (table.sets.erase(handle) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
