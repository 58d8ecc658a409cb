// Device-change notifications reach the windows whose filter names an interface class of the
// device that arrived or went away, and no others.
#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/machine.h"
#include "platform/user/device_notify.h"
#include "platform/user/messages.h"
#include "player/machine.h"
#include "tests/driver/player_machine_fixture.h"

namespace {

using namespace tavro_test;

// {2C7089AA-2E0E-11D1-B114-00C04FC2AAE4}: some other interface class.
constexpr GUID otherInterface = {
    0x2C7089AA, 0x2E0E, 0x11D1, {0xB1, 0x14, 0x00, 0xC0, 0x4F, 0xC2, 0xAA, 0xE4}};

// A window registered for the device changes of one interface class.
class Watcher {
public:
    explicit Watcher(const GUID& interfaceClass) {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "DeviceWatch";
        RegisterClassA(&windowClass);
        window_ = CreateWindowExA(0, "DeviceWatch", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                  nullptr);
        DEV_BROADCAST_DEVICEINTERFACE_A filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = interfaceClass;
        notification_ = RegisterDeviceNotificationA(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    ~Watcher() {
        UnregisterDeviceNotification(notification_);
        DestroyWindow(window_);
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    bool registered() const { return notification_ != nullptr; }

    // The events posted to the window so far, in order.
    std::vector<WPARAM> events() {
        std::vector<WPARAM> seen;
        MSG message{};
        while (PeekMessageA(&message, window_, WM_DEVICECHANGE, WM_DEVICECHANGE, PM_REMOVE))
            seen.push_back(message.wParam);
        return seen;
    }

private:
    HWND window_ = nullptr;
    HDEVNOTIFY notification_ = nullptr;
};

class DeviceNotifications : public PlayerMachineTest {};

TEST_F(DeviceNotifications, ReachOnlyTheWindowsOfTheDevicesInterfaceClass) {
    boot();
    Watcher players(playerInterface);
    Watcher others(otherInterface);
    ASSERT_TRUE(players.registered());
    ASSERT_TRUE(others.registered());

    // A device that no installed INF lists gets no driver and so no interface.
    player::PlayerSettings unknown;
    unknown.identity = {0x1234, 0x5678};
    player::attachPlayer(root_, "stranger", unknown, 1);
    platform::kernel::rescanMachine();
    player::markUnplugged(player::existingPlayerFolder(root_, "stranger"));
    platform::kernel::rescanMachine();
    EXPECT_TRUE(players.events().empty());

    player::markUnplugged(folder_);
    platform::kernel::rescanMachine();
    player::markPluggedIn(folder_);
    platform::kernel::rescanMachine();
    EXPECT_EQ(players.events(), (std::vector<WPARAM>{DBT_DEVICEREMOVECOMPLETE, DBT_DEVICEARRIVAL}));
    EXPECT_TRUE(others.events().empty());
}

TEST_F(DeviceNotifications, RegistrationWithoutAnInterfaceFilterIsRefused) {
    boot();
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "DeviceWatch";
    RegisterClassA(&windowClass);
    HWND window =
        CreateWindowExA(0, "DeviceWatch", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = 6;  // a handle filter
    EXPECT_EQ(RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DestroyWindow(window);
}

}  // namespace
