/*
 * Creates a hidden window of the calling thread, with the default window procedure, and registers
 * it for the device-interface notices of the player's interface class. The destructor unregisters
 * the notices before destroying the window, and skips whichever step failed.
 */
#include "app/device/player_notice_window.h"

#include <mutex>
#include <set>
#include <string>

#include "driver/public/velloc_interface.h"

namespace device {
namespace {

void registerWindowClass(const char* className) {
    static std::mutex mutex;
    static std::set<std::string> registered;
    std::lock_guard lock(mutex);
    // The mutex-guarded set lets each class name reach RegisterClassA only once, however many
    // windows or threads ask for it.
    if (!registered.insert(className).second)
        return;
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = className;
    RegisterClassA(&windowClass);
}

}  // namespace

PlayerNoticeWindow::PlayerNoticeWindow(const char* className, const char* caption) {
    registerWindowClass(className);
    window_ =
        CreateWindowExA(0, className, caption, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (window_ == nullptr)
        return;
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = velloc::interfaceClassGuid;
    notification_ = RegisterDeviceNotificationA(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

PlayerNoticeWindow::~PlayerNoticeWindow() {
    if (notification_ != nullptr)
        UnregisterDeviceNotification(notification_);
    if (window_ != nullptr)
        DestroyWindow(window_);
}

}  // namespace device
