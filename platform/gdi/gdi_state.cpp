/*
 * Keeps every context and bitmap in one map keyed by its handle value. Handles come from a counter
 * that only grows, so a deleted handle never matches a later object. The constructor adds the
 * stock bitmap first, and liveObjects leaves it out of the count.
 */
#include "platform/gdi/gdi_state.h"

#include "platform/gdi/pixel_format.h"

namespace platform::gdi {
namespace {

// Handles start at 0x10000 and step by 16, so the stock bitmap is 0x10000 and the next object
// 0x10010.
constexpr std::uintptr_t kHandleStep = 0x10;

std::uintptr_t key(const void* handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

}  // namespace

GdiState& GdiState::instance() {
    static GdiState state;
    return state;
}

GdiState::GdiState() {
    // The 1 x 1 monochrome bitmap that every new memory context starts with.
    BitmapObject stock;
    stock.width = 1;
    stock.height = 1;
    stock.bitsPerPixel = 1;
    stock.rowBytes = dibRowBytes(1, 1);
    // One 4-byte row of zeroes, which is index 0 of the monochrome palette: black.
    stock.pixels.assign(stock.rowBytes, 0);
    stock.stock = true;
    stockBitmap_ = static_cast<HBITMAP>(add(std::move(stock)));
}

HGDIOBJ GdiState::add(std::variant<DeviceContext, BitmapObject> object) {
    const std::uintptr_t handle = nextHandle_;
    nextHandle_ += kHandleStep;
    objects_.emplace(handle, std::move(object));
    return reinterpret_cast<HGDIOBJ>(handle);
}

HDC GdiState::addContext(DeviceContext context) {
    return static_cast<HDC>(add(context));
}

HBITMAP GdiState::addBitmap(BitmapObject bitmap) {
    return static_cast<HBITMAP>(add(std::move(bitmap)));
}

DeviceContext* GdiState::context(HDC handle) {
    const auto found = objects_.find(key(handle));
    // get_if makes a lookup of the wrong kind return null, so a bitmap handle is never taken for a
    // context.
    return found == objects_.end() ? nullptr : std::get_if<DeviceContext>(&found->second);
}

BitmapObject* GdiState::bitmap(HGDIOBJ handle) {
    const auto found = objects_.find(key(handle));
    return found == objects_.end() ? nullptr : std::get_if<BitmapObject>(&found->second);
}

bool GdiState::remove(HGDIOBJ handle) {
    return objects_.erase(key(handle)) == 1;
}

std::size_t liveGdiObjectCount() {
    auto& state = GdiState::instance();
    const auto lock = state.lock();
    return state.liveObjects();
}

}  // namespace platform::gdi
