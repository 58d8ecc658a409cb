/*
 * Finds the present device interfaces of a setup class through SetupAPI. Each function asks for
 * the set of present interfaces of the class, walks it by index, and destroys the set before it
 * returns.
 */
#include "tests/support/interface_path.h"

#include <vector>

namespace tavro_test {

std::string firstInterfacePath(const GUID& interfaceClass) {
    HDEVINFO set = SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return {};
    std::string path;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, 0, &data)) {
        DWORD required = 0;
        // The first call passes no buffer and is expected to fail; it only reports in required how
        // many bytes the detail record needs.
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
        std::vector<char> storage(required);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
        // cbSize holds detailRecordSize32, the record's header size, not the larger size of the
        // storage behind it.
        detail->cbSize = detailRecordSize32;
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr))
            path = detail->DevicePath;
    }
    SetupDiDestroyDeviceInfoList(set);
    return path;
}

int presentInterfaceCount(const GUID& interfaceClass) {
    const HDEVINFO set = SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr,
                                              DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    // Indices are tried from 0 until the first failure: with two interfaces, 0 and 1 succeed, 2
    // fails, and the count is 2.
    while (SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, static_cast<DWORD>(count),
                                       &data))
        ++count;
    SetupDiDestroyDeviceInfoList(set);
    return count;
}

}  // namespace tavro_test
