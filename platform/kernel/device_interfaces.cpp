// Device interfaces with symbolic links: registered by drivers, listed and opened by user mode.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/kernel/device_registry.h"
#include "platform/kernel/verifier.h"

namespace platform::kernel {
namespace {

// Several records can share a linkName: retired ones from earlier removals and at most one that is
// not retired, because registration adds a record only when no unretired record holds the name.
struct InterfaceRecord {
    GUID classGuid;
    DEVICE_OBJECT* physicalDevice;
    std::string linkName;  // kernel form: \??\...
    // Starts false at registration. Only IoSetDeviceInterfaceState turns it on, and retirement
    // turns it off for good. Listing and path lookup see enabled records only.
    bool enabled;
    // The device is gone while handles of it stay open: the record is no longer listed, opened
    // or switched, so that the same player plugged in again registers a record of its own.
    bool retired = false;
};

// One mutex guards both the instance ids and the records. Each function here holds it for its
// whole scan, so a lookup never sees a record half changed.
struct Registry {
    std::mutex mutex;
    std::map<DEVICE_OBJECT*, std::string> instanceIds;
    std::vector<InterfaceRecord> interfaces;
};

// thread_local, so a scope opened by the thread handling one remove request steers only that
// thread's IoSetDeviceInterfaceState calls. It is null outside any scope.
thread_local DEVICE_OBJECT* deviceBeingRemoved = nullptr;

Registry& registry() {
    static Registry instance;
    return instance;
}

std::string toUserPath(const std::string& linkName) {
    return "\\\\?\\" + linkName.substr(4);
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size())
        return false;
    // Each byte is lowered through unsigned char, so ASCII letters match in either case; text may
    // run past the prefix.
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

std::string narrow(const UNICODE_STRING& text) {
    std::string result;
    // Length counts bytes, hence half as many wide characters, each cut to its low byte. Names
    // built by IoRegisterDeviceInterface from ASCII ids come back unchanged.
    for (USHORT i = 0; i < text.Length / 2; ++i)
        result.push_back(static_cast<char>(text.Buffer[i]));
    return result;
}

}  // namespace

std::string formatGuid(const GUID& guid) {
    char text[40];
    // Lowercase hex in 8-4-4-4-12 groups with braces: 38 characters and the terminator fit in the
    // 40-byte buffer.
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

void setDeviceInstanceId(DEVICE_OBJECT* physicalDevice, std::string instanceId) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // A later id for the same device replaces the earlier one. Without an id,
    // IoRegisterDeviceInterface fails with STATUS_INVALID_DEVICE_REQUEST.
    r.instanceIds[physicalDevice] = std::move(instanceId);
}

void forgetPhysicalDevice(DEVICE_OBJECT* physicalDevice) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.instanceIds.erase(physicalDevice);
    // Every record of the device is removed, retired or not, so no record refers to the pointer
    // any more.
    std::erase_if(r.interfaces, [physicalDevice](const InterfaceRecord& record) {
        return record.physicalDevice == physicalDevice;
    });
}

// The outer value is saved, so nested scopes restore in reverse order.
RemovalScope::RemovalScope(DEVICE_OBJECT* physicalDevice) : previous_(deviceBeingRemoved) {
    deviceBeingRemoved = physicalDevice;
}

RemovalScope::~RemovalScope() {
    deviceBeingRemoved = previous_;
}

void retireDeviceInterfaces(DEVICE_OBJECT* physicalDevice) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& record : r.interfaces)
        if (record.physicalDevice == physicalDevice) {
            record.enabled = false;
            // Retirement is permanent: IoSetDeviceInterfaceState never enables a retired record,
            // and registration ignores retired names, so a replugged device gets a record of its
            // own.
            record.retired = true;
        }
}

std::vector<GUID> interfaceClassesOf(DEVICE_OBJECT* physicalDevice) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<GUID> classes;
    // Classes keep first-seen order without duplicates: a retired record and a fresh one of the
    // same class yield the class once.
    for (const auto& record : r.interfaces)
        if (record.physicalDevice == physicalDevice &&
            std::find(classes.begin(), classes.end(), record.classGuid) == classes.end())
            classes.push_back(record.classGuid);
    return classes;
}

std::vector<std::string> enabledInterfacePaths(const GUID& classGuid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> paths;
    for (const auto& record : r.interfaces)
        if (record.enabled && record.classGuid == classGuid)
            paths.push_back(toUserPath(record.linkName));
    return paths;
}

DEVICE_OBJECT* physicalDeviceForPath(const std::string& path, std::string* remainder) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& record : r.interfaces) {
        if (!record.enabled)
            continue;
        const std::string userPath = toUserPath(record.linkName);
        // The first enabled match wins. After the prefix a boundary is needed: with interface
        // "\\?\A#1", the path "\\?\A#1\x" matches with remainder "\x", but "\\?\A#10" does not
        // match.
        if (!startsWithNoCase(path, userPath))
            continue;
        const std::string rest = path.substr(userPath.size());
        if (!rest.empty() && rest.front() != '\\')
            continue;
        *remainder = rest;
        return record.physicalDevice;
    }
    return nullptr;
}

}  // namespace platform::kernel

using namespace platform::kernel;

NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* physicalDevice, const GUID* classGuid,
                                   UNICODE_STRING*, UNICODE_STRING* symbolicLinkName) {
    auto& r = registry();
    std::string linkName;
    {
        std::lock_guard lock(r.mutex);
        const auto found = r.instanceIds.find(physicalDevice);
        if (found == r.instanceIds.end())
            return STATUS_INVALID_DEVICE_REQUEST;
        std::string instance = found->second;
        std::replace(instance.begin(), instance.end(), '\\', '#');
        linkName = "\\??\\" + instance + "#" + formatGuid(*classGuid);
        const bool known = std::any_of(r.interfaces.begin(), r.interfaces.end(),
                                       [&](const InterfaceRecord& record) {
                                           return !record.retired && record.linkName == linkName;
                                       });
        if (!known)
            r.interfaces.push_back({*classGuid, physicalDevice, linkName, false});
    }
    // The allocation is made after the lock is released. MaximumLength counts one wide character
    // more than Length does.
    const auto bytes = (linkName.size() + 1) * sizeof(WCHAR);
    auto* buffer = static_cast<WCHAR*>(
        allocateChargedTo(__builtin_return_address(0), bytes, poolTag('I', 'f', 'N', 'm')));
    if (buffer == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    for (std::size_t i = 0; i < linkName.size(); ++i)
        buffer[i] = static_cast<WCHAR>(static_cast<unsigned char>(linkName[i]));
    symbolicLinkName->Buffer = buffer;
    symbolicLinkName->Length = static_cast<USHORT>(linkName.size() * sizeof(WCHAR));
    symbolicLinkName->MaximumLength = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

// Names are compared exactly, case included. Outside a removal, only the unretired record of that
// name is switched. Inside a RemovalScope, only records of the device being removed are, so its
// remove handler never disables the replugged device's fresh record. A retired record stays
// disabled even when enable is asked.
NTSTATUS IoSetDeviceInterfaceState(UNICODE_STRING* symbolicLinkName, BOOLEAN enable) {
    const std::string linkName = narrow(*symbolicLinkName);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // While a device is being removed its driver's calls concern its own records, even when the
    // same player plugged in again registered the same name meanwhile.
    DEVICE_OBJECT* removing = deviceBeingRemoved;
    for (auto& record : r.interfaces) {
        if (record.linkName != linkName)
            continue;
        if (removing != nullptr ? record.physicalDevice != removing : record.retired)
            continue;
        record.enabled = enable != 0 && !record.retired;
        return STATUS_SUCCESS;
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

void RtlFreeUnicodeString(UNICODE_STRING* string) {
    if (string->Buffer != nullptr)
        freeCharged(string->Buffer, "RtlFreeUnicodeString");
    // All fields are zeroed, so a second call finds a null buffer and frees nothing.
    string->Buffer = nullptr;
    string->Length = 0;
    string->MaximumLength = 0;
}
