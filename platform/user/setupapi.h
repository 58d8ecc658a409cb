// Device-interface enumeration of the setup API: the present interfaces of a class, listed in a
// device information set, each with its device path.
#pragma once

#include "platform/kernel/guid.h"
#include "platform/user/win32_types.h"

using HDEVINFO = void*;
using CHAR = char;
using ULONG_PTR = std::uintptr_t;

inline constexpr DWORD DIGCF_DEFAULT = 0x00000001;
inline constexpr DWORD DIGCF_PRESENT = 0x00000002;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x00000004;
inline constexpr DWORD DIGCF_PROFILE = 0x00000008;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};

struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;
    CHAR DevicePath[1];
};

// The size field of a detail record as a 32-bit process sets it: a DWORD and one character.
inline constexpr DWORD detailRecordSize32 = 5;

extern "C" {
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, LPVOID deviceInfoData, const GUID* classGuid,
                                 DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData);
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                      DWORD* requiredSize, LPVOID deviceInfoData);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
}
