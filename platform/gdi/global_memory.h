// Global memory blocks (fixed blocks only).
#pragma once

#include "platform/gdi/gdi_types.h"

extern "C" {
// Null when the flags ask for anything but a fixed block or the memory is not available.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Returns null on success and the handle itself when it is not a live block.
HGLOBAL GlobalFree(HGLOBAL memory);
}
