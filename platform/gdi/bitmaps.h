// Device-dependent bitmaps, which hold pixels in their depth's own format, and their reading
// back as device-independent bitmaps.
#pragma once

#include "platform/gdi/gdi_types.h"

extern "C" {
// A bitmap of the context's depth, initially black. Null for a size that is not positive or
// whose pixels would not fit in memory.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);

// Copies the BITMAP description of a bitmap; with a null buffer returns the size it needs.
int GetObjectA(HGDIOBJ object, int bufferSize, LPVOID buffer);

// Copies `lines` scan lines from `start` into `bits` in the bitmap's own depth (BI_RGB, rows
// padded to 4 bytes with zeros, bottom-up for a positive biHeight) and fills the colour table of
// depths up to 8 bits. With null `bits` it only fills in the header. Returns the lines copied,
// 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info,
              UINT usage);
}
