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

struct OpenFile;

NTSTATUS create(const std::string& path, OpenFile** file);
NTSTATUS read(OpenFile* file, std::span<std::uint8_t> buffer, std::uint32_t* transferred);
NTSTATUS write(OpenFile* file, std::span<const std::uint8_t> data, std::uint32_t* transferred);
NTSTATUS control(OpenFile* file, std::uint32_t code, const void* input, std::uint32_t inputLength,
                 void* output, std::uint32_t outputLength, std::uint32_t* returned);
NTSTATUS close(OpenFile* file);

// The paths of the present device interfaces of a class, as user mode opens them.
std::vector<std::string> interfacePaths(const GUID& classGuid);

}  // namespace platform::kernel::io
