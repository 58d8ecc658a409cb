// 32-bit user addresses. A 32-bit process passes addresses of its variables inside request
// buffers; here the caller makes a range addressable and gets such an address for it, and the
// kernel reaches the range only through the checked copies of wdm.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::kernel {

// Returns the 32-bit address of the range, or 0 when the address space is exhausted.
std::uint32_t mapUserRange(void* address, std::size_t length);
void unmapUserRange(std::uint32_t userAddress);

}  // namespace platform::kernel
