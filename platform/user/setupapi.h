// Device information sets of the setup API: the present interfaces of a class, each with its
// device path, or the present devices (of all classes or of one setup class), each with its
// registry properties.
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

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};

// Device registry properties and the types of their values.
inline constexpr DWORD SPDRP_DEVICEDESC = 0x00000000;
inline constexpr DWORD SPDRP_HARDWAREID = 0x00000001;
inline constexpr DWORD SPDRP_COMPATIBLEIDS = 0x00000002;
inline constexpr DWORD SPDRP_SERVICE = 0x00000004;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_MULTI_SZ = 7;

// The setup classes of the machine's devices.
inline constexpr GUID GUID_DEVCLASS_USB{
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_DEVCLASS_SYSTEM{
    0x4D36E97D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

extern "C" {
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, LPVOID deviceInfoData, const GUID* classGuid,
                                 DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData);
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                      DWORD* requiredSize, LPVOID deviceInfoData);
// The member at index of a set of devices; ERROR_NO_MORE_ITEMS past the last one. A call that
// succeeds leaves the last error at 0.
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD memberIndex, SP_DEVINFO_DATA* deviceInfoData);
// A registry property of a device: its hardware ids (a multi-string), its description or its
// service (strings). Without a buffer large enough it fails with ERROR_INSUFFICIENT_BUFFER and
// gives the size needed; a property the device lacks fails with ERROR_INVALID_DATA. A call that
// succeeds leaves the last error at 0.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, SP_DEVINFO_DATA* deviceInfoData,
                                       DWORD property, DWORD* propertyRegDataType,
                                       BYTE* propertyBuffer, DWORD propertyBufferSize,
                                       DWORD* requiredSize);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
}
