// Files and devices: CreateFileA on a plain path or on a device interface path (optionally
// followed by \name), ReadFile, WriteFile, DeviceIoControl and CloseHandle as synchronous
// calls. Device requests go to the kernel stand-in, which is booted on first use; their NTSTATUS
// results become the Win32 error codes of GetLastError.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/ntstatus.h"
#include "platform/user/win32_types.h"

using LPCVOID = const void*;

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;

namespace platform::user {

// Win32 error codes that device requests end with (beside those of win32_types.h).
namespace device_errors {
inline constexpr DWORD invalidFunction = 1;        // ERROR_INVALID_FUNCTION
inline constexpr DWORD accessDenied = 5;           // ERROR_ACCESS_DENIED
inline constexpr DWORD notReady = 21;              // ERROR_NOT_READY
inline constexpr DWORD badCommand = 22;            // ERROR_BAD_COMMAND
inline constexpr DWORD crc = 23;                   // ERROR_CRC
inline constexpr DWORD genFailure = 31;            // ERROR_GEN_FAILURE
inline constexpr DWORD notSupported = 50;          // ERROR_NOT_SUPPORTED
inline constexpr DWORD fileExists = 80;            // ERROR_FILE_EXISTS
inline constexpr DWORD semTimeout = 121;           // ERROR_SEM_TIMEOUT
inline constexpr DWORD insufficientBuffer = 122;   // ERROR_INSUFFICIENT_BUFFER
inline constexpr DWORD noMoreItems = 259;          // ERROR_NO_MORE_ITEMS
inline constexpr DWORD mrMidNotFound = 317;        // ERROR_MR_MID_NOT_FOUND
inline constexpr DWORD operationAborted = 995;     // ERROR_OPERATION_ABORTED
inline constexpr DWORD noAccess = 998;             // ERROR_NOACCESS
inline constexpr DWORD ioDevice = 1117;            // ERROR_IO_DEVICE
inline constexpr DWORD deviceNotConnected = 1167;  // ERROR_DEVICE_NOT_CONNECTED
inline constexpr DWORD noSystemResources = 1450;   // ERROR_NO_SYSTEM_RESOURCES
inline constexpr DWORD invalidUserBuffer = 1784;   // ERROR_INVALID_USER_BUFFER
}  // namespace device_errors

}  // namespace platform::user

extern "C" {
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPVOID security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, LPVOID overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               LPVOID overlapped);
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, DWORD* bytesReturned,
                     LPVOID overlapped);
BOOL CloseHandle(HANDLE object);
}

namespace platform::user {

// The Win32 error code that a kernel status becomes.
DWORD win32ErrorOf(NTSTATUS status);

// A variable of the caller made addressable for drivers at a 32-bit user address, as a 32-bit
// process hands out the address of a variable (the CommandBlock's data and length addresses).
class UserAddress {
public:
    UserAddress(void* variable, std::size_t size);
    ~UserAddress();
    UserAddress(const UserAddress&) = delete;
    UserAddress& operator=(const UserAddress&) = delete;
    // 0 when no address could be given.
    std::uint32_t value() const { return address_; }

private:
    std::uint32_t address_;
};

// Open handles of this process (files and devices), for tests.
int openHandleCount();

}  // namespace platform::user
