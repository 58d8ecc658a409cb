// Device contexts: the screen (whose depth and default font come from the display settings) and
// memory contexts compatible with it, drawing text with the default font.
#pragma once

#include "platform/gdi/gdi_types.h"

extern "C" {
// The screen's context for a null window; windows have no surface of their own here.
HDC GetWindowDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// A memory context with the depth and font of `dc` (of the screen when null); it starts with a
// 1 x 1 monochrome stock bitmap selected.
HDC CreateCompatibleDC(HDC dc);
// Deselects the context's bitmap and destroys the context.
BOOL DeleteDC(HDC dc);

// Selects a bitmap into a memory context and returns the one it replaces, or null when the
// bitmap is of another depth (monochrome excepted), already selected elsewhere, or not a bitmap.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Fails for a bitmap that is still selected into a context.
BOOL DeleteObject(HGDIOBJ object);

int GetDeviceCaps(HDC dc, int index);

// Width of the text in the default font and its line height (ascent plus descent).
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size);
// Draws black text on an opaque white box at (x, y), the top left corner of the line.
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length);
}
