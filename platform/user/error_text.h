// The system's texts for its error codes.
#pragma once

#include <cstdarg>

#include "platform/user/win32_types.h"

using HLOCAL = void*;

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr DWORD MAKELANGID(WORD primary, WORD sub) {
    return static_cast<DWORD>((sub << 10) | primary);
}

extern "C" {
// Only system texts (FORMAT_MESSAGE_FROM_SYSTEM) without inserts are known. The text with its
// line end goes into buffer (size characters), or, with FORMAT_MESSAGE_ALLOCATE_BUFFER, into a
// block of at least size characters whose address is stored through buffer and that the caller
// frees with LocalFree. Returns the length without the null; 0 with ERROR_MR_MID_NOT_FOUND for
// a code without text, ERROR_INSUFFICIENT_BUFFER when the buffer is too small.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     LPSTR buffer, DWORD size, va_list* arguments);
// Frees a block that FormatMessageA allocated; returns null when done.
HLOCAL LocalFree(HLOCAL block);
}
