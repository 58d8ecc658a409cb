// Owners of the graphics handles and memory blocks that Glyphcast takes.
#pragma once

#include <memory>

#include "platform/gdi/bitmaps.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/global_memory.h"

namespace glyphcast {

struct ScreenDcRelease {
    void operator()(HDC dc) const { ReleaseDC(nullptr, dc); }
};
using ScreenDc = std::unique_ptr<HDC__, ScreenDcRelease>;

struct MemoryDcDelete {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
using MemoryDc = std::unique_ptr<HDC__, MemoryDcDelete>;

struct BitmapDelete {
    void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using Bitmap = std::unique_ptr<HBITMAP__, BitmapDelete>;

struct GlobalBlockFree {
    void operator()(void* block) const { GlobalFree(block); }
};
using GlobalBlock = std::unique_ptr<void, GlobalBlockFree>;

// Puts a bitmap into a memory context and the context's previous bitmap back on destruction,
// so that the bitmap can be deleted.
class BitmapSelection {
public:
    BitmapSelection(HDC dc, HBITMAP bitmap) : dc_(dc), previous_(SelectObject(dc, bitmap)) {}
    ~BitmapSelection() {
        if (previous_ != nullptr)
            SelectObject(dc_, previous_);
    }
    BitmapSelection(const BitmapSelection&) = delete;
    BitmapSelection& operator=(const BitmapSelection&) = delete;

    bool selected() const { return previous_ != nullptr; }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

}  // namespace glyphcast
