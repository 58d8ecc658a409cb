// NTSTATUS values of the kernel stand-in, as the Windows kernel defines them.
#pragma once

#include <cstdint>

using NTSTATUS = std::int32_t;

// Reinterprets a 32-bit code as signed, so codes with the top bit set become negative: 0xC0000001
// gives a negative NTSTATUS.
constexpr NTSTATUS ntStatus(std::uint32_t code) {
    return static_cast<NTSTATUS>(code);
}

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_PENDING = ntStatus(0x00000103);
inline constexpr NTSTATUS STATUS_TIMEOUT = ntStatus(0x00000102);
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = ntStatus(0xC0000016);
// The top bit is set, so NT_SUCCESS counts this status as a failure.
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = ntStatus(0x80000011);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = ntStatus(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = ntStatus(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = ntStatus(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = ntStatus(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = ntStatus(0xC000000E);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = ntStatus(0xC0000010);
inline constexpr NTSTATUS STATUS_ACCESS_VIOLATION = ntStatus(0xC0000005);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = ntStatus(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = ntStatus(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = ntStatus(0xC0000034);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = ntStatus(0xC000009A);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = ntStatus(0xC000009D);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = ntStatus(0xC00000BB);
inline constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = ntStatus(0xC0000185);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = ntStatus(0xC00000A3);
inline constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = ntStatus(0xC000009C);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = ntStatus(0xC0000056);
inline constexpr NTSTATUS STATUS_CANCELLED = ntStatus(0xC0000120);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = ntStatus(0xC0000184);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = ntStatus(0xC00000B5);
inline constexpr NTSTATUS STATUS_DEVICE_REMOVED = ntStatus(0xC00002B6);

// Success and informational codes pass: STATUS_PENDING, 0x103, is non-negative. Warning and error
// codes, whose top bit makes them negative, fail. For example, STATUS_DEVICE_BUSY, 0x80000011,
// fails.
constexpr bool NT_SUCCESS(NTSTATUS status) {
    return status >= 0;
}
