#include "platform/user/devices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/kernel/io_requests.h"
#include "platform/kernel/machine_boot.h"
#include "platform/kernel/user_memory.h"
#include "platform/user/messages.h"

namespace platform::user {
namespace {

struct PlainFile {
    int descriptor;
};

// The access an open of a device path took and the access it lets later opens of the same path
// take. Records live as long as their handle.
struct Sharing {
    DWORD access;
    DWORD share;
};

using SharingRecords = std::multimap<std::string, Sharing>;

// All device opens still held, keyed by sharingKey; one key holds several records when their modes
// allow it. The mutex guards records.
struct SharingTable {
    std::mutex mutex;
    SharingRecords records;
};

SharingTable& sharingTable() {
    // Never destroyed: handles may still be closed while the process exits.
    static auto* instance = new SharingTable;
    return *instance;
}

// An open that takes neither read nor write access neither claims nor meets a share mode.
bool compatible(const Sharing& held, const Sharing& wanted) {
    constexpr DWORD dataAccess = GENERIC_READ | GENERIC_WRITE;
    if ((held.access & dataAccess) == 0 || (wanted.access & dataAccess) == 0)
        return true;
    // One side conflicts with the other when it takes an access the other's share mode leaves out.
    // Example: held {GENERIC_READ, FILE_SHARE_READ} and wanted {GENERIC_READ | GENERIC_WRITE,
    // FILE_SHARE_READ | FILE_SHARE_WRITE}: wanted writes but held does not share writing, so the
    // open is refused.
    const auto conflicts = [](DWORD access, DWORD share) {
        return ((access & GENERIC_READ) != 0 && (share & FILE_SHARE_READ) == 0) ||
               ((access & GENERIC_WRITE) != 0 && (share & FILE_SHARE_WRITE) == 0);
    };
    // Checked both ways: while a reader that shares everything is held, a new reader that shares
    // nothing is still refused, because it would deny the held reader.
    return !conflicts(wanted.access, held.share) && !conflicts(held.access, wanted.share);
}

// "\\?\" and "\\.\" name the same devices, and device paths ignore case.
std::string sharingKey(std::string_view path) {
    // Drops the four-character prefix that isDevicePath checked and lowercases ASCII letters only,
    // so \\.\Foo and \\?\FOO both give the key "foo".
    std::string key(path.substr(4));
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// Records the open, or returns nothing when an open of the same path still held does not share
// what this one asks for, or holds what this one does not share.
std::optional<SharingRecords::iterator> claimSharing(std::string_view path, Sharing wanted) {
    auto& t = sharingTable();
    const std::string key = sharingKey(path);
    // The lock spans the check and the insert, so two opens racing on one path cannot both pass
    // against each other.
    std::lock_guard lock(t.mutex);
    const auto [first, last] = t.records.equal_range(key);
    for (auto held = first; held != last; ++held)
        if (!compatible(held->second, wanted))
            return std::nullopt;
    // The multimap iterator stays valid while other records come and go, so the handle keeps it
    // until CloseHandle erases this exact record.
    return t.records.emplace(key, wanted);
}

void releaseSharing(SharingRecords::iterator record) {
    auto& t = sharingTable();
    std::lock_guard lock(t.mutex);
    t.records.erase(record);
}

struct DeviceFile {
    kernel::io::OpenFile* file;
    SharingRecords::iterator sharing;
};

using HandleTarget = std::variant<PlainFile, DeviceFile>;

// Maps every handle handed out here to its target; next holds the last value issued.
struct HandleTable {
    std::mutex mutex;
    std::map<HANDLE, HandleTarget> handles;
    std::uintptr_t next = 0x2000;
};

HandleTable& table() {
    static HandleTable instance;
    return instance;
}

HANDLE addHandle(HandleTarget target) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    // Handles grow in steps of 4 from 0x2004, then 0x2008 and so on, and are not issued twice, so
    // a stale handle after CloseHandle stays unknown instead of naming a later open.
    t.next += 4;
    const auto handle = reinterpret_cast<HANDLE>(t.next);
    t.handles.emplace(handle, target);
    return handle;
}

// One call's use of a handle. A device handle's open file stays referenced until the call
// returns, so a CloseHandle on another thread frees nothing under it.
class HandleUse {
public:
    // Lookup and retain happen under the table lock, so CloseHandle cannot erase the entry between
    // them. An unknown handle, or a device file whose retain fails, leaves the use invalid.
    explicit HandleUse(HANDLE handle) {
        auto& t = table();
        std::lock_guard lock(t.mutex);
        const auto found = t.handles.find(handle);
        if (found == t.handles.end())
            return;
        if (const auto* device = std::get_if<DeviceFile>(&found->second))
            if (!kernel::io::retain(device->file))
                return;
        target_ = found->second;
    }
    // Gives back the reference the constructor took; plain files took none.
    ~HandleUse() {
        if (target_.has_value())
            if (const auto* device = std::get_if<DeviceFile>(&*target_))
                kernel::io::release(device->file);
    }
    HandleUse(const HandleUse&) = delete;
    HandleUse& operator=(const HandleUse&) = delete;

    bool valid() const { return target_.has_value(); }
    const HandleTarget& target() const { return *target_; }

private:
    std::optional<HandleTarget> target_;
};

bool isDevicePath(std::string_view path) {
    return path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\\\.\\", 0) == 0;
}

// Errors of open, read, write and close; any errno not listed, such as EIO, becomes
// device_errors::genFailure.
DWORD win32ErrorOfErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return ERROR_FILE_NOT_FOUND;
        case EEXIST:
            return device_errors::fileExists;
        case EACCES:
        case EPERM:
        case EISDIR:
            return device_errors::accessDenied;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        default:
            return device_errors::genFailure;
    }
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL finish(NTSTATUS status) {
    if (NT_SUCCESS(status))
        return TRUE;
    return fail(win32ErrorOf(status));
}

HANDLE openPlainFile(LPCSTR name, DWORD access, DWORD disposition) {
    int flags = 0;
    // Access with neither GENERIC_READ nor GENERIC_WRITE, such as 0, still opens read-only.
    if ((access & GENERIC_READ) != 0 && (access & GENERIC_WRITE) != 0)
        flags = O_RDWR;
    else if ((access & GENERIC_WRITE) != 0)
        flags = O_WRONLY;
    else
        flags = O_RDONLY;
    // Each disposition maps to open flags; for example CREATE_NEW on an existing file fails with
    // EEXIST, which becomes device_errors::fileExists, and an unknown value fails before anything
    // is opened.
    switch (disposition) {
        case CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            flags |= O_TRUNC;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    // Mode 0644 applies only when O_CREAT makes the file; O_CLOEXEC keeps the descriptor from
    // being inherited across exec.
    const int descriptor = ::open(name, flags | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        SetLastError(win32ErrorOfErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    return addHandle(PlainFile{descriptor});
}

}  // namespace

// Searches the table in order; a status missing from it becomes device_errors::mrMidNotFound.
DWORD win32ErrorOf(NTSTATUS status) {
    struct Mapping {
        NTSTATUS status;
        DWORD error;
    };
    static constexpr Mapping mappings[] = {
        {STATUS_SUCCESS, ERROR_SUCCESS},
        {STATUS_UNSUCCESSFUL, device_errors::genFailure},
        {STATUS_NOT_IMPLEMENTED, device_errors::invalidFunction},
        {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
        {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
        {STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND},
        {STATUS_INVALID_DEVICE_REQUEST, device_errors::invalidFunction},
        {STATUS_ACCESS_VIOLATION, device_errors::noAccess},
        {STATUS_ACCESS_DENIED, device_errors::accessDenied},
        {STATUS_BUFFER_TOO_SMALL, device_errors::insufficientBuffer},
        {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {STATUS_INSUFFICIENT_RESOURCES, device_errors::noSystemResources},
        {STATUS_DEVICE_NOT_CONNECTED, device_errors::deviceNotConnected},
        {STATUS_NOT_SUPPORTED, device_errors::notSupported},
        {STATUS_IO_DEVICE_ERROR, device_errors::ioDevice},
        {STATUS_DEVICE_NOT_READY, device_errors::notReady},
        {STATUS_DEVICE_DATA_ERROR, device_errors::crc},
        {STATUS_DELETE_PENDING, device_errors::accessDenied},
        {STATUS_CANCELLED, device_errors::operationAborted},
        {STATUS_INVALID_DEVICE_STATE, device_errors::badCommand},
        {STATUS_DEVICE_REMOVED, device_errors::deviceNotConnected},
        {STATUS_IO_TIMEOUT, device_errors::semTimeout},
    };
    for (const auto& mapping : mappings)
        if (mapping.status == status)
            return mapping.error;
    return device_errors::mrMidNotFound;
}

// Asks the kernel to map size bytes of variable into the 32-bit user range; an address of 0
// records that it could not.
UserAddress::UserAddress(void* variable, std::size_t size)
    : address_(kernel::mapUserRange(variable, size)) {}

UserAddress::~UserAddress() {
    if (address_ != 0)
        kernel::unmapUserRange(address_);
}

int openHandleCount() {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    return static_cast<int>(t.handles.size());
}

}  // namespace platform::user

using namespace platform::user;

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPVOID,
                   DWORD creationDisposition, DWORD, HANDLE) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Plain paths ignore shareMode; no sharing record is kept for them.
    if (!isDevicePath(fileName))
        return openPlainFile(fileName, desiredAccess, creationDisposition);
    platform::kernel::bootMachine();
    // Claiming before the kernel open means a refused share never reaches the driver; the claim is
    // undone below if the kernel open fails.
    const auto sharing = claimSharing(fileName, Sharing{desiredAccess, shareMode});
    if (!sharing.has_value()) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    platform::kernel::io::OpenFile* file = nullptr;
    const NTSTATUS status = platform::kernel::io::create(fileName, &file);
    if (!NT_SUCCESS(status)) {
        releaseSharing(*sharing);
        SetLastError(win32ErrorOf(status));
        return INVALID_HANDLE_VALUE;
    }
    return addHandle(DeviceFile{file, *sharing});
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, LPVOID) {
    // Zeroed first, so early failures report 0 bytes; the device path overwrites it with what the
    // kernel transferred, even on a failing status.
    if (bytesRead != nullptr)
        *bytesRead = 0;
    const HandleUse use(handle);
    if (!use.valid())
        return fail(ERROR_INVALID_HANDLE);
    const HandleTarget& target = use.target();
    // A null buffer is refused only when bytes are asked for; a zero-length request with no buffer
    // goes on.
    if (buffer == nullptr && bytesToRead > 0)
        return fail(device_errors::noAccess);
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    if (const auto* plain = std::get_if<PlainFile>(&target)) {
        // A single read call: fewer bytes than asked, and 0 at end of file, both count as success.
        const ssize_t count = ::read(plain->descriptor, bytes, bytesToRead);
        if (count < 0)
            return fail(win32ErrorOfErrno(errno));
        if (bytesRead != nullptr)
            *bytesRead = static_cast<DWORD>(count);
        return TRUE;
    }
    std::uint32_t transferred = 0;
    const NTSTATUS status =
        platform::kernel::io::read(std::get<DeviceFile>(target).file,
                                   std::span<std::uint8_t>(bytes, bytesToRead), &transferred);
    if (bytesRead != nullptr)
        *bytesRead = transferred;
    return finish(status);
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, LPVOID) {
    if (bytesWritten != nullptr)
        *bytesWritten = 0;
    const HandleUse use(handle);
    if (!use.valid())
        return fail(ERROR_INVALID_HANDLE);
    const HandleTarget& target = use.target();
    if (buffer == nullptr && bytesToWrite > 0)
        return fail(device_errors::noAccess);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (const auto* plain = std::get_if<PlainFile>(&target)) {
        DWORD written = 0;
        // Repeats write until every byte is taken, because write may accept fewer. EINTR retries;
        // another error stops and reports the bytes already written, e.g. 60 of 100 when the
        // second call fails.
        while (written < bytesToWrite) {
            const ssize_t count =
                ::write(plain->descriptor, bytes + written, bytesToWrite - written);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                if (bytesWritten != nullptr)
                    *bytesWritten = written;
                return fail(win32ErrorOfErrno(errno));
            }
            written += static_cast<DWORD>(count);
        }
        if (bytesWritten != nullptr)
            *bytesWritten = written;
        return TRUE;
    }
    std::uint32_t transferred = 0;
    const NTSTATUS status = platform::kernel::io::write(
        std::get<DeviceFile>(target).file, std::span<const std::uint8_t>(bytes, bytesToWrite),
        &transferred);
    if (bytesWritten != nullptr)
        *bytesWritten = transferred;
    return finish(status);
}

BOOL DeviceIoControl(HANDLE handle, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, DWORD* bytesReturned, LPVOID) {
    if (bytesReturned != nullptr)
        *bytesReturned = 0;
    const HandleUse use(handle);
    if (!use.valid())
        return fail(ERROR_INVALID_HANDLE);
    const HandleTarget& target = use.target();
    const auto* device = std::get_if<DeviceFile>(&target);
    // Control requests exist only for devices; a plain file gets device_errors::invalidFunction.
    if (device == nullptr)
        return fail(device_errors::invalidFunction);
    std::uint32_t returned = 0;
    const NTSTATUS status = platform::kernel::io::control(
        device->file, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, &returned);
    if (bytesReturned != nullptr)
        *bytesReturned = returned;
    return finish(status);
}

BOOL CloseHandle(HANDLE handle) {
    HandleTarget target;
    {
        auto& t = table();
        std::lock_guard lock(t.mutex);
        // Erasing under the lock means that of two concurrent closes of one handle only one finds
        // it; the other fails with ERROR_INVALID_HANDLE. The closing itself runs after the lock is
        // dropped.
        const auto found = t.handles.find(handle);
        if (found == t.handles.end())
            return fail(ERROR_INVALID_HANDLE);
        target = found->second;
        t.handles.erase(found);
    }
    if (const auto* plain = std::get_if<PlainFile>(&target))
        return ::close(plain->descriptor) == 0 ? TRUE : fail(win32ErrorOfErrno(errno));
    const auto& device = std::get<DeviceFile>(target);
    // Sharing is released before the kernel close, so a new open of the same path may claim it
    // while that close is still under way.
    releaseSharing(device.sharing);
    return finish(platform::kernel::io::close(device.file));
}
