// The graphics stand-in's process-wide state: its contexts and bitmaps behind opaque handles that
// are never reused, so a stale or made-up handle is refused instead of followed.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/gdi/gdi_test_hooks.h"
#include "platform/gdi/gdi_types.h"

namespace platform::gdi {

struct BitmapObject {
    LONG width = 0;
    LONG height = 0;
    int bitsPerPixel = 0;
    std::size_t rowBytes = 0;          // rows as a device-independent bitmap's, top row first
    std::vector<std::uint8_t> pixels;  // padding bytes stay zero
    HDC selectedInto = nullptr;
    bool stock = false;

    std::span<std::uint8_t> row(LONG y) {
        return std::span(pixels).subspan(static_cast<std::size_t>(y) * rowBytes, rowBytes);
    }
};

struct DeviceContext {
    bool memory = false;
    int bitsPerPixel = 0;
    int logPixels = 0;
    int lineHeight = 0;
    HGDIOBJ selectedBitmap = nullptr;  // memory contexts only
};

class GdiState {
public:
    static GdiState& instance();

    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    // The calls below expect the lock to be held.
    HDC addContext(DeviceContext context);
    HBITMAP addBitmap(BitmapObject bitmap);
    DeviceContext* context(HDC handle);
    BitmapObject* bitmap(HGDIOBJ handle);
    bool remove(HGDIOBJ handle);
    HBITMAP stockBitmap() const { return stockBitmap_; }
    std::size_t liveObjects() const { return objects_.size() - 1; }

private:
    GdiState();
    HGDIOBJ add(std::variant<DeviceContext, BitmapObject> object);

    std::mutex mutex_;
    std::unordered_map<std::uintptr_t, std::variant<DeviceContext, BitmapObject>> objects_;
    std::uintptr_t nextHandle_ = 0x10000;
    HBITMAP stockBitmap_ = nullptr;
};

// True when a test asked for this call to fail now.
bool injectedFailure(FailingCall call);

}  // namespace platform::gdi
