// The I/O manager's requests on behalf of user mode: open a device interface path (with an
// optional \name after it), read, write, device control and close, each sent as an IRP to the top
// of the device's stack and waited for. Statuses are NTSTATUS values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/kernel/guid.h"
#include "platform/kernel/ntstatus.h"

namespace platform::kernel::io {

// An open file of a device: created with one reference, its opener's. Every request holds one
// more while it runs, so a close that races a request on another thread frees nothing under it;
// the driver's close goes out when the last reference is released.
struct OpenFile;

NTSTATUS create(const std::string& path, OpenFile** file);
// Another reference for a request about to be sent; false once the file is closed.
bool retain(OpenFile* file);
void release(OpenFile* file);
NTSTATUS read(OpenFile* file, std::span<std::uint8_t> buffer, std::uint32_t* transferred);
NTSTATUS write(OpenFile* file, std::span<const std::uint8_t> data, std::uint32_t* transferred);
NTSTATUS control(OpenFile* file, std::uint32_t code, const void* input, std::uint32_t inputLength,
                 void* output, std::uint32_t outputLength, std::uint32_t* returned);
// Closes the opener's reference: later requests fail with STATUS_INVALID_HANDLE and those still
// in flight end with STATUS_CANCELLED.
NTSTATUS close(OpenFile* file);

// The paths of the present device interfaces of a class, as user mode opens them.
std::vector<std::string> interfacePaths(const GUID& classGuid);

}  // namespace platform::kernel::io
