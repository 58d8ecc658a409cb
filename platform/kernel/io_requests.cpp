/*
 * Carries out user-mode file requests on a device. create finds the device by path, sends
 * IRP_MJ_CREATE to the top of its stack and hands back an OpenFile that holds one reference. read,
 * write and control each take one more reference, build an IRP, wait for it to complete, and give
 * the reference back when they return. close drops the opener's reference. Whichever release
 * brings the count to zero sends IRP_MJ_CLOSE, ends the file's hold on the device taken by
 * beginFileOnDevice, and frees the OpenFile.
 */
#include "platform/kernel/io_requests.h"

#include <atomic>

#include "platform/kernel/device_registry.h"
#include "platform/kernel/irp_block.h"
#include "platform/kernel/pnp_manager.h"

namespace platform::kernel::io {

struct OpenFile {
    FILE_OBJECT fileObject{};
    // The name after the interface path, widened to 16-bit characters; fileObject.FileName points
    // into this string, so it must live as long as fileObject.
    std::u16string name;
    DEVICE_OBJECT* physicalDevice = nullptr;
    // Starts at 1 for the opener; the count may only reach zero once close has given that
    // reference up.
    std::atomic<int> references{1};
    std::atomic<bool> closed{false};
};

namespace {

// Sends the driver's close for a file that nothing refers to any more, and frees it.
NTSTATUS closeLastReference(OpenFile* file) {
    // Owns the file from here, so it is freed on every path, including when no IRP can be built.
    std::unique_ptr<OpenFile> owned(file);
    DEVICE_OBJECT* top = IoGetAttachedDevice(file->physicalDevice);
    KEVENT event;
    IO_STATUS_BLOCK ioStatus{};
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (IRP* irp = buildManagerRequest(top, &event, &ioStatus)) {
        IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_CLOSE;
        next->FileObject = &file->fileObject;
        status = callAndWait(top, irp, &event, &ioStatus);
    }
    // Pairs with the beginFileOnDevice in create and runs even when the close request could not be
    // sent.
    endFileOnDevice(file->physicalDevice);
    return status;
}

// One request's reference on its file, given back when the request has ended.
class RequestReference {
public:
    // A failed retain leaves file_ null. Callers must test the object as a bool before asking for
    // finalStatus, which dereferences file_.
    explicit RequestReference(OpenFile* file) : file_(retain(file) ? file : nullptr) {}
    ~RequestReference() {
        if (file_ != nullptr)
            release(file_);
    }
    RequestReference(const RequestReference&) = delete;
    RequestReference& operator=(const RequestReference&) = delete;
    explicit operator bool() const { return file_ != nullptr; }
    // A request that the driver ended well but whose handle was closed meanwhile still fails:
    // its caller has let go of the handle and must not take the result for a completed one.
    NTSTATUS finalStatus(NTSTATUS status) const {
        return NT_SUCCESS(status) && file_->closed.load() ? STATUS_CANCELLED : status;
    }

private:
    OpenFile* file_;
};

NTSTATUS transfer(OpenFile* file, UCHAR major, std::uint8_t* buffer, std::uint32_t length,
                  std::uint32_t* transferred) {
    *transferred = 0;
    const RequestReference reference(file);
    if (!reference)
        return STATUS_INVALID_HANDLE;
    DEVICE_OBJECT* top = IoGetAttachedDevice(file->physicalDevice);
    KEVENT event;
    IO_STATUS_BLOCK ioStatus{};
    IRP* irp = buildManagerRequest(top, &event, &ioStatus);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    irp->RequestorMode = UserMode;
    irp->UserBuffer = buffer;
    if (length > 0) {
        // Only a non-empty buffer gets an MDL; managerMdl makes finishRequest free it at
        // completion.
        irp->MdlAddress = IoAllocateMdl(buffer, length, FALSE, FALSE, nullptr);
        blockOf(irp)->managerFlags |= managerMdl;
    }
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = &file->fileObject;
    // Read and Write parameters overlap, so only the one matching major is set.
    if (major == IRP_MJ_READ)
        next->Parameters.Read.Length = length;
    else
        next->Parameters.Write.Length = length;
    const NTSTATUS status = callAndWait(top, irp, &event, &ioStatus);
    *transferred = static_cast<std::uint32_t>(ioStatus.Information);
    return reference.finalStatus(status);
}

}  // namespace

NTSTATUS create(const std::string& path, OpenFile** file) {
    *file = nullptr;
    std::string remainder;
    DEVICE_OBJECT* physicalDevice = physicalDeviceForPath(path, &remainder);
    if (physicalDevice == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (!beginFileOnDevice(physicalDevice))
        return STATUS_DELETE_PENDING;
    DEVICE_OBJECT* top = IoGetAttachedDevice(physicalDevice);
    // When nothing is attached above the physical device, IoGetAttachedDevice gives back the
    // device itself.
    if (top == physicalDevice) {
        // No function driver: nothing can open the device.
        endFileOnDevice(physicalDevice);
        return STATUS_NO_SUCH_DEVICE;
    }
    auto opened = std::make_unique<OpenFile>();
    opened->physicalDevice = physicalDevice;
    // Each byte of the remainder is widened to one 16-bit character, with no UTF-8 decoding.
    opened->name.assign(remainder.begin(), remainder.end());
    opened->fileObject.DeviceObject = physicalDevice;
    // The lengths are in bytes: a 4-character name such as \log gives Length and MaximumLength 8.
    opened->fileObject.FileName = {static_cast<USHORT>(opened->name.size() * 2),
                                   static_cast<USHORT>(opened->name.size() * 2),
                                   opened->name.data()};
    KEVENT event;
    IO_STATUS_BLOCK ioStatus{};
    IRP* irp = buildManagerRequest(top, &event, &ioStatus);
    if (irp == nullptr) {
        endFileOnDevice(physicalDevice);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    irp->RequestorMode = UserMode;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_CREATE;
    next->FileObject = &opened->fileObject;
    const NTSTATUS status = callAndWait(top, irp, &event, &ioStatus);
    // On failure, opened goes out of scope and its memory is freed; the driver never saw a
    // successful create, so no close is sent.
    if (!NT_SUCCESS(status)) {
        endFileOnDevice(physicalDevice);
        return status;
    }
    *file = opened.release();
    return status;
}

NTSTATUS read(OpenFile* file, std::span<std::uint8_t> buffer, std::uint32_t* transferred) {
    // transfer takes a 32-bit length, so a larger span is refused rather than truncated.
    if (buffer.size() > 0xFFFFFFFFu)
        return STATUS_INVALID_PARAMETER;
    return transfer(file, IRP_MJ_READ, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                    transferred);
}

NTSTATUS write(OpenFile* file, std::span<const std::uint8_t> data, std::uint32_t* transferred) {
    if (data.size() > 0xFFFFFFFFu)
        return STATUS_INVALID_PARAMETER;
    // The driver only reads a write's buffer; the MDL describes it without a const.
    return transfer(file, IRP_MJ_WRITE, const_cast<std::uint8_t*>(data.data()),
                    static_cast<std::uint32_t>(data.size()), transferred);
}

NTSTATUS control(OpenFile* file, std::uint32_t code, const void* input, std::uint32_t inputLength,
                 void* output, std::uint32_t outputLength, std::uint32_t* returned) {
    *returned = 0;
    // A null buffer is only allowed with zero length; the check comes before any reference is
    // taken.
    if ((input == nullptr && inputLength > 0) || (output == nullptr && outputLength > 0))
        return STATUS_ACCESS_VIOLATION;
    const RequestReference reference(file);
    if (!reference)
        return STATUS_INVALID_HANDLE;
    DEVICE_OBJECT* top = IoGetAttachedDevice(file->physicalDevice);
    KEVENT event;
    IO_STATUS_BLOCK ioStatus{};
    // IoBuildDeviceIoControlRequest stores the event without initialising it, so it is set up
    // here. finishRequest signals it when the request completes.
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IRP* irp = IoBuildDeviceIoControlRequest(code, top, const_cast<void*>(input), inputLength,
                                             output, outputLength, FALSE, &event, &ioStatus);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    irp->RequestorMode = UserMode;
    IoGetNextIrpStackLocation(irp)->FileObject = &file->fileObject;
    const NTSTATUS status = callAndWait(top, irp, &event, &ioStatus);
    *returned = static_cast<std::uint32_t>(ioStatus.Information);
    return reference.finalStatus(status);
}

bool retain(OpenFile* file) {
    // A closed file takes no new references, so no new request can start after close.
    if (file->closed.load())
        return false;
    file->references.fetch_add(1);
    return true;
}

void release(OpenFile* file) {
    if (file->references.fetch_sub(1) == 1)
        closeLastReference(file);
}

// exchange makes a second close fail without dropping the count again. Only the first close gives
// up the opener's reference.
NTSTATUS close(OpenFile* file) {
    if (file->closed.exchange(true))
        return STATUS_INVALID_HANDLE;
    // When no request is in flight, this close sends the driver's close itself and returns its
    // status. Otherwise the last request to finish sends it, and its status is lost.
    if (file->references.fetch_sub(1) == 1)
        return closeLastReference(file);
    return STATUS_SUCCESS;
}

std::vector<std::string> interfacePaths(const GUID& classGuid) {
    return enabledInterfacePaths(classGuid);
}

}  // namespace platform::kernel::io
