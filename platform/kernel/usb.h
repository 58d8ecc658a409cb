// The USB driver interface: descriptors, USB request blocks (URBs), the bus driver's internal
// device-control codes and the USBD helpers. Layouts are this stand-in's own.
#pragma once

#include "platform/kernel/wdm.h"
#include "usb/requests.h"

// ---- Descriptors (as on the wire) ---------------------------------------------------------------

inline constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = usb::descriptor_type::device;
inline constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = usb::descriptor_type::configuration;
inline constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = usb::descriptor_type::interface;
inline constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = usb::descriptor_type::endpoint;

#pragma pack(push, 1)
// Packed to one-byte alignment so each struct matches the descriptor bytes as they arrive; the
// static_asserts below pin the sizes at 18, 9, 9 and 7 bytes, and the bus copies raw descriptor
// bytes straight into these types.
struct USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
};

struct USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    // Byte count of the whole configuration, including the interface and endpoint descriptors
    // after it; the bus treats it as the end of the area it scans for endpoints.
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    UCHAR MaxPower;
};

struct USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    // The bus requires the matching interface record to ask for exactly this many pipes, or the
    // selection fails.
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
};

struct USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bEndpointAddress;
    // The low two bits give the transfer type, in the same order as USBD_PIPE_TYPE, so the bus
    // converts them by masking.
    UCHAR bmAttributes;
    USHORT wMaxPacketSize;
    UCHAR bInterval;
};
#pragma pack(pop)
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);

// ---- Bus driver requests ------------------------------------------------------------------------

inline constexpr ULONG FILE_DEVICE_USB = FILE_DEVICE_UNKNOWN;
// CTL_CODE packs (type << 16) | (access << 14) | (function << 2) | method; with
// FILE_DEVICE_UNKNOWN (0x22) and METHOD_NEITHER (3), function 4 gives 0x220000 | 0x10 | 3 =
// 0x220013, as asserted below.
inline constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB =
    CTL_CODE(FILE_DEVICE_USB, 0, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_INTERNAL_USB_RESET_PORT =
    CTL_CODE(FILE_DEVICE_USB, 1, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_INTERNAL_USB_GET_PORT_STATUS =
    CTL_CODE(FILE_DEVICE_USB, 4, METHOD_NEITHER, FILE_ANY_ACCESS);
static_assert(IOCTL_INTERNAL_USB_SUBMIT_URB == 0x220003);
static_assert(IOCTL_INTERNAL_USB_RESET_PORT == 0x220007);
static_assert(IOCTL_INTERNAL_USB_GET_PORT_STATUS == 0x220013);

// Port status bits of IOCTL_INTERNAL_USB_GET_PORT_STATUS (Argument1 points to a ULONG).
inline constexpr ULONG USBD_PORT_ENABLED = 0x00000001;
// The bus reports 0 for a disconnected port, USBD_PORT_CONNECTED alone for a connected but
// disabled one, and both bits (3) for a usable port.
inline constexpr ULONG USBD_PORT_CONNECTED = 0x00000002;

// ---- URBs ---------------------------------------------------------------------------------------

using USBD_STATUS = LONG;
using USBD_PIPE_HANDLE = PVOID;
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;

inline constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0;
inline constexpr USBD_STATUS USBD_STATUS_STALL_PID = static_cast<LONG>(0xC0000004);
inline constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = static_cast<LONG>(0xC0000005);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = static_cast<LONG>(0x80000200);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = static_cast<LONG>(0x80000300);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = static_cast<LONG>(0x80000600);
inline constexpr USBD_STATUS USBD_STATUS_BUFFER_TOO_SMALL = static_cast<LONG>(0xC0003000);
inline constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = static_cast<LONG>(0xC0007000);
inline constexpr USBD_STATUS USBD_STATUS_TIMEOUT = static_cast<LONG>(0xC0006000);
inline constexpr USBD_STATUS USBD_STATUS_CANCELED = static_cast<LONG>(0xC0010000);

// The failure codes above are cast from values with the top bit set, so as LONG they are negative
// and fail this test; USBD_STATUS_SUCCESS (0) passes.
constexpr bool USBD_SUCCESS(USBD_STATUS status) {
    return status >= 0;
}

// The function codes the bus dispatches on; any other value is refused with
// USBD_STATUS_INVALID_URB_FUNCTION.
inline constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
inline constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
inline constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
inline constexpr USHORT URB_FUNCTION_VENDOR_INTERFACE = 0x0018;
inline constexpr USHORT URB_FUNCTION_RESET_PIPE = 0x001E;

// Set in TransferFlags for device-to-host transfers; for bulk it must agree with the pipe's
// endpoint direction, and for vendor requests it sets the direction bit of the setup packet.
inline constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 0x00000001;
inline constexpr ULONG USBD_SHORT_TRANSFER_OK = 0x00000002;

enum USBD_PIPE_TYPE {
    UsbdPipeTypeControl,
    UsbdPipeTypeIsochronous,
    UsbdPipeTypeBulk,
    UsbdPipeTypeInterrupt
};

// Every URB variant begins with this header, so the bus reads Function through UrbHeader before
// choosing a variant, and writes the outcome into Status.
struct URB_HEADER {
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
};

struct USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    // Filled in by the bus on selection; it stays valid only until the next select-configuration
    // request.
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;  // set by the driver before the selection
    ULONG PipeFlags;
};

struct USBD_INTERFACE_INFORMATION {
    USHORT Length;  // of this record with all its pipe records
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    // Declared with one element but followed in memory by NumberOfPipes records in all; Length
    // must cover them, as interfaceInformationSize computes.
    USBD_PIPE_INFORMATION Pipes[1];
};

// The declared struct already holds one pipe record, so only the extra ones are added: 1 pipe
// gives the base size, 3 pipes add two more pipe records, and 0 pipes also gives the base size.
constexpr USHORT interfaceInformationSize(ULONG pipes) {
    return static_cast<USHORT>(sizeof(USBD_INTERFACE_INFORMATION) +
                               (pipes > 0 ? pipes - 1 : 0) * sizeof(USBD_PIPE_INFORMATION));
}

struct URB_SELECT_CONFIGURATION {
    URB_HEADER Hdr;
    USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor;  // null: deconfigure
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    // Further interface records follow this one back to back, each reached by its own Length; the
    // bus walks them until Hdr.Length ends the URB.
    USBD_INTERFACE_INFORMATION Interface;  // the first of the selected interfaces
};

struct URB_CONTROL_DESCRIPTOR_REQUEST {
    URB_HEADER Hdr;
    // On completion the bus overwrites it with the bytes actually returned, at most 0xFFFF because
    // the setup packet length is 16 bits.
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    // When non-null the bus uses the MDL's system address and ignores TransferBuffer.
    MDL* TransferBufferMDL;
    struct URB* UrbLink;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
};

struct URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    URB_HEADER Hdr;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    MDL* TransferBufferMDL;
    struct URB* UrbLink;
    // ORed as it is into the setup packet's request-type byte, on top of the vendor-interface type
    // and the direction bit.
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
};

struct URB_BULK_OR_INTERRUPT_TRANSFER {
    URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;  // on completion: the bytes moved
    PVOID TransferBuffer;
    MDL* TransferBufferMDL;
    struct URB* UrbLink;
};

struct URB_PIPE_REQUEST {
    URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
};

struct URB {
    union {
        URB_HEADER UrbHeader;
        URB_SELECT_CONFIGURATION UrbSelectConfiguration;
        URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
        URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
        URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
        URB_PIPE_REQUEST UrbPipeRequest;
    };
};

// Sets only the descriptor-request fields and the header's Function and Length; Hdr.Status is left
// for the bus to fill in.
inline void UsbBuildGetDescriptorRequest(URB* urb, USHORT length, UCHAR descriptorType, UCHAR index,
                                         USHORT languageId, PVOID transferBuffer,
                                         MDL* transferBufferMdl, ULONG transferBufferLength,
                                         URB* link) {
    auto& request = urb->UrbControlDescriptorRequest;
    request.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    request.Hdr.Length = length;
    request.TransferBufferLength = transferBufferLength;
    request.TransferBufferMDL = transferBufferMdl;
    request.TransferBuffer = transferBuffer;
    request.DescriptorType = descriptorType;
    request.Index = index;
    request.LanguageId = languageId;
    request.UrbLink = link;
}

// Leaves the interface records alone: the caller must fill each one's Length, InterfaceNumber,
// AlternateSetting and NumberOfPipes and make length cover them all, since the bus checks every
// record against the URB's declared end. A null configuration deconfigures the device.
inline void UsbBuildSelectConfigurationRequest(URB* urb, USHORT length,
                                               USB_CONFIGURATION_DESCRIPTOR* configuration) {
    urb->UrbSelectConfiguration.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.Hdr.Length = length;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = configuration;
}

// ---- USBD helpers -------------------------------------------------------------------------------

struct USBD_INTERFACE_LIST_ENTRY {
    USB_INTERFACE_DESCRIPTOR* InterfaceDescriptor;  // null ends the list
    USBD_INTERFACE_INFORMATION* Interface;          // filled in: the record inside the URB
};

struct USBD_VERSION_INFORMATION {
    ULONG USBDI_Version;
    ULONG Supported_USB_Version;
};

// The interface descriptor with that number and alternate setting (-1 matches any), or null.
KERNEL_API USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptor(
    USB_CONFIGURATION_DESCRIPTOR* configuration, UCHAR interfaceNumber, UCHAR alternateSetting);
KERNEL_API USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(
    USB_CONFIGURATION_DESCRIPTOR* configuration, PVOID startPosition, LONG interfaceNumber,
    LONG alternateSetting, LONG interfaceClass, LONG interfaceSubClass, LONG interfaceProtocol);
// A select-configuration URB from pool for the listed interfaces; the caller frees it with
// ExFreePool.
KERNEL_API URB* USBD_CreateConfigurationRequestEx(USB_CONFIGURATION_DESCRIPTOR* configuration,
                                                  USBD_INTERFACE_LIST_ENTRY* interfaceList);
KERNEL_API void USBD_GetUSBDIVersion(USBD_VERSION_INFORMATION* versionInformation);
