// USBD helpers: walking a configuration descriptor and building select-configuration requests.
#include "platform/kernel/usb.h"
#include "platform/kernel/verifier.h"

using namespace platform::kernel;

namespace {

// Written into the MaximumTransferSize of every pipe record that USBD_CreateConfigurationRequestEx
// builds.
constexpr ULONG defaultMaximumTransferSize = 4096;

// Next descriptor after current within the configuration, or null at its end or at a malformed
// length.
UCHAR* nextDescriptor(USB_CONFIGURATION_DESCRIPTOR* configuration, UCHAR* current) {
    // The walk never goes past wTotalLength, the byte count the configuration claims for its
    // header and every descriptor after it.
    auto* const end = reinterpret_cast<UCHAR*>(configuration) + configuration->wTotalLength;
    // A length below 2 would not cover the length and type bytes, and a length of 0 would leave
    // the walk on the same descriptor for ever.
    if (current[0] < 2)
        return nullptr;
    UCHAR* next = current + current[0];
    // Testing next + 2 first keeps the read of next[0] in bounds; e.g. with wTotalLength 34 and a
    // 6-byte descriptor at offset 30, 36 > 34 ends the walk.
    return next + 2 <= end && next + next[0] <= end ? next : nullptr;
}

}  // namespace

USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(
    USB_CONFIGURATION_DESCRIPTOR* configuration, PVOID startPosition, LONG interfaceNumber,
    LONG alternateSetting, LONG interfaceClass, LONG interfaceSubClass, LONG interfaceProtocol) {
    // A configuration shorter than its own header has no room for any descriptor, so nothing can
    // match.
    if (configuration == nullptr || configuration->wTotalLength < sizeof *configuration)
        return nullptr;
    auto* current = static_cast<UCHAR*>(startPosition);
    // Starting at the configuration itself skips its header, so the header's own type byte is
    // never tested as an interface.
    if (current == reinterpret_cast<UCHAR*>(configuration))
        current = nextDescriptor(configuration, current);
    for (; current != nullptr; current = nextDescriptor(configuration, current)) {
        // Descriptors of other types, and interface descriptors too short for the fields read
        // below, are passed over without ending the walk.
        if (current[1] != USB_INTERFACE_DESCRIPTOR_TYPE ||
            current[0] < sizeof(USB_INTERFACE_DESCRIPTOR))
            continue;
        auto* descriptor = reinterpret_cast<USB_INTERFACE_DESCRIPTOR*>(current);
        // -1 is the wildcard: any value of that field matches.
        const auto matches = [](LONG wanted, UCHAR actual) {
            return wanted == -1 || wanted == actual;
        };
        if (matches(interfaceNumber, descriptor->bInterfaceNumber) &&
            matches(alternateSetting, descriptor->bAlternateSetting) &&
            matches(interfaceClass, descriptor->bInterfaceClass) &&
            matches(interfaceSubClass, descriptor->bInterfaceSubClass) &&
            matches(interfaceProtocol, descriptor->bInterfaceProtocol))
            return descriptor;
    }
    return nullptr;
}

USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptor(
    USB_CONFIGURATION_DESCRIPTOR* configuration, UCHAR interfaceNumber, UCHAR alternateSetting) {
    // Searches from the start and matches only the interface number and alternate setting.
    return USBD_ParseConfigurationDescriptorEx(configuration, configuration, interfaceNumber,
                                               alternateSetting, -1, -1, -1);
}

URB* USBD_CreateConfigurationRequestEx(USB_CONFIGURATION_DESCRIPTOR* configuration,
                                       USBD_INTERFACE_LIST_ENTRY* interfaceList) {
    // The URB type already holds one USBD_INTERFACE_INFORMATION; it is subtracted so that each
    // listed interface, that one included, is counted once at its own size.
    std::size_t size = sizeof(URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
    // The list ends at the first entry whose InterfaceDescriptor is null.
    for (auto* entry = interfaceList; entry->InterfaceDescriptor != nullptr; ++entry)
        size += interfaceInformationSize(entry->InterfaceDescriptor->bNumEndpoints);
    // The total has to fit the USHORT length passed to UsbBuildSelectConfigurationRequest.
    if (size > 0xFFFF)
        return nullptr;
    auto* urb = static_cast<URB*>(
        allocateChargedTo(__builtin_return_address(0), size, poolTag('U', 'S', 'B', 'D')));
    if (urb == nullptr)
        return nullptr;
    UsbBuildSelectConfigurationRequest(urb, static_cast<USHORT>(size), configuration);
    auto* record = reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface);
    for (auto* entry = interfaceList; entry->InterfaceDescriptor != nullptr; ++entry) {
        auto* information = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(record);
        const auto* descriptor = entry->InterfaceDescriptor;
        information->Length = interfaceInformationSize(descriptor->bNumEndpoints);
        information->InterfaceNumber = descriptor->bInterfaceNumber;
        information->AlternateSetting = descriptor->bAlternateSetting;
        information->NumberOfPipes = descriptor->bNumEndpoints;
        USBD_PIPE_INFORMATION* pipes = information->Pipes;
        for (ULONG i = 0; i < information->NumberOfPipes; ++i)
            pipes[i].MaximumTransferSize = defaultMaximumTransferSize;
        // Points each list entry at its own record inside the URB, so the caller can reach it
        // without walking the URB.
        entry->Interface = information;
        // Records are packed back to back, each as long as its pipe count requires.
        record += information->Length;
    }
    return urb;
}

void USBD_GetUSBDIVersion(USBD_VERSION_INFORMATION* versionInformation) {
    // Fixed values; both fields are written without checking versionInformation.
    versionInformation->USBDI_Version = 0x00000500;
    versionInformation->Supported_USB_Version = 0x0200;
}
