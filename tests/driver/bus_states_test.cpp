// The bus follows its device under the driver: power states, the port status and the Plug and
// Play requests that start, stop and remove it change what the bus carries.
#include <array>
#include <vector>

#include "platform/kernel/user_memory.h"
#include "tests/driver/velloc_fixture.h"
#include "tests/support/case_names.h"

namespace tests {
namespace {

using platform::kernel::UsbPortPowerCapabilities;

// The physical device object below the driver's stack for deviceName.
DEVICE_OBJECT* bus() {
    return platform::kernel::physicalDeviceOf(deviceName);
}

// Sends an internal request straight to the bus device and waits for it.
NTSTATUS callBus(ULONG code, PVOID argument, DEVICE_OBJECT* device = bus()) {
    KEVENT done;
    IO_STATUS_BLOCK ioStatus{};
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // TRUE makes it an internal device-control request; the event and ioStatus receive its
    // completion.
    IRP* irp =
        IoBuildDeviceIoControlRequest(code, device, nullptr, 0, nullptr, 0, TRUE, &done, &ioStatus);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Internal USB requests take their argument, a URB or a status word, from Argument1 of the
    // next stack location.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
    // Only a pending request needs the wait; otherwise ioStatus is already filled in.
    if (IoCallDriver(device, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return ioStatus.Status;
}

// A control transfer on the default pipe: the device descriptor.
NTSTATUS readDeviceDescriptor() {
    // Sized to the standard 18-byte USB device descriptor; index 0 and language 0 ask for the
    // device's one descriptor.
    std::array<UCHAR, sizeof(USB_DEVICE_DESCRIPTOR)> descriptor{};
    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, descriptor.data(), nullptr,
                                 static_cast<ULONG>(descriptor.size()), nullptr);
    return callBus(IOCTL_INTERNAL_USB_SUBMIT_URB, &urb);
}

// The default calls bus() anew each time, so after an unplug the caller must pass the device
// pointer saved before it.
ULONG portStatus(DEVICE_OBJECT* device = bus()) {
    // Starts with all bits set, so a reply that never writes the word cannot pass for 0 or for a
    // flag combination.
    ULONG status = 0xFFFFFFFF;
    EXPECT_EQ(callBus(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &status, device), STATUS_SUCCESS);
    return status;
}

void setDevicePower(DEVICE_POWER_STATE state) {
    POWER_STATE power{};
    power.DeviceState = state;
    // A captureless lambda converts to the completion function pointer. The result is ignored; the
    // tests check the bus's power state instead.
    const auto ignore = [](DEVICE_OBJECT*, UCHAR, POWER_STATE, PVOID, IO_STATUS_BLOCK*) {};
    // The power request goes to the bus device directly, not through the driver.
    PoRequestPowerIrp(bus(), IRP_MN_SET_POWER, power, ignore, nullptr, nullptr);
}

NTSTATUS readFrom(platform::kernel::io::OpenFile* file, std::size_t length,
                  std::uint32_t* transferred) {
    std::vector<std::uint8_t> buffer(length);
    return platform::kernel::io::read(file, buffer, transferred);
}

class BusStates : public VellocTest, public ::testing::WithParamInterface<DEVICE_POWER_STATE> {};

TEST_P(BusStates, ASuspendedDeviceTakesNoTransfersUntilItIsPoweredUpAgain) {
    ASSERT_EQ(plugIn(makeDevice()), STATUS_SUCCESS);
    ASSERT_EQ(readDeviceDescriptor(), STATUS_SUCCESS);
    setDevicePower(GetParam());
    // The bus must have reached the requested state before the transfer is tried.
    ASSERT_EQ(platform::kernel::usbDevicePowerState(bus()), GetParam());
    EXPECT_EQ(readDeviceDescriptor(), STATUS_DEVICE_NOT_READY);
    setDevicePower(PowerDeviceD0);
    EXPECT_EQ(readDeviceDescriptor(), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(LowPower, BusStates,
                         ::testing::Values(PowerDeviceD1, PowerDeviceD2, PowerDeviceD3),
                         ::tests::namedBy([](DEVICE_POWER_STATE state) {
                             // PowerDeviceD1 minus PowerDeviceD0 is 1, so the cases are named D1,
                             // D2 and D3.
                             return "D" + std::to_string(state - PowerDeviceD0);
                         }));

TEST_F(VellocTest, ACommandPowersUpADeviceThatIdlesAtItsPowerDownLevel) {
    UsbPortPowerCapabilities capabilities;
    // The capabilities map the S1 sleep state to D2, the level the device is then expected to idle
    // at.
    capabilities.deviceStates[PowerSystemSleeping1] = PowerDeviceD2;
    ASSERT_EQ(plugIn(makeDevice(), capabilities), STATUS_SUCCESS);
    // After a pipe is opened and closed, the device is expected to sit at D2.
    open("\\PIPE00").close();
    ASSERT_EQ(platform::kernel::usbDevicePowerState(bus()), PowerDeviceD2);
    auto control = open("");
    std::uint32_t value = 0;
    std::uint32_t length = 0;
    // The command block refers to its data and length through mapped user addresses, which are
    // unmapped once the call returns.
    const std::uint32_t dataAddress = platform::kernel::mapUserRange(&value, sizeof value);
    const std::uint32_t lengthAddress = platform::kernel::mapUserRange(&length, sizeof length);
    EXPECT_EQ(sendCommandBlock(control.get(), 9, 1, 8, dataAddress, lengthAddress, 0),
              STATUS_SUCCESS);
    platform::kernel::unmapUserRange(dataAddress);
    platform::kernel::unmapUserRange(lengthAddress);
    // One vendor request reached the device, and both the bus and the driver's own record show D0.
    EXPECT_EQ(device_->vendorRequests().size(), 1u);
    EXPECT_EQ(platform::kernel::usbDevicePowerState(bus()), PowerDeviceD0);
    EXPECT_EQ(extension()->currentPowerState, PowerDeviceD0);
}

TEST_F(VellocTest, AReadWhileTheSystemSleepsFailsAndWorksAfterWaking) {
    ASSERT_EQ(plugIn(makeDevice()), STATUS_SUCCESS);
    device_->setInData(patternBytes(2048, 3));
    auto pipe = open("\\PIPE00");
    ASSERT_NE(pipe.get(), nullptr);
    ASSERT_EQ(platform::kernel::sendSystemPowerRequest(deviceName, PowerSystemSleeping3),
              STATUS_SUCCESS);
    // Preset to 99 so the check proves the driver wrote 0.
    std::uint32_t transferred = 99;
    // 512 bytes is one piece and 1024 is staged in two; both are refused while the system sleeps.
    EXPECT_EQ(readFrom(pipe.get(), 512, &transferred), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(readFrom(pipe.get(), 1024, &transferred), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(transferred, 0u);
    // After the wake, the same staged read succeeds.
    ASSERT_EQ(platform::kernel::sendSystemPowerRequest(deviceName, PowerSystemWorking),
              STATUS_SUCCESS);
    EXPECT_EQ(readFrom(pipe.get(), 1024, &transferred), STATUS_SUCCESS);
    EXPECT_EQ(transferred, 1024u);
}

TEST_F(VellocTest, ThePortStatusFollowsTheDeviceAndTheDriverResetsADisabledPort) {
    ASSERT_EQ(plugIn(makeDevice()), STATUS_SUCCESS);
    device_->setInData(patternBytes(4096, 5));
    EXPECT_EQ(portStatus(), USBD_PORT_CONNECTED | USBD_PORT_ENABLED);
    auto pipe = open("\\PIPE00");
    ASSERT_NE(pipe.get(), nullptr);

    // A device that gives no answer has its port disabled; the read fails.
    device_->setInNoResponse(true);
    std::uint32_t transferred = 99;
    EXPECT_EQ(readFrom(pipe.get(), 512, &transferred), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(portStatus(), USBD_PORT_CONNECTED);
    // This first failure does not reset the port.
    EXPECT_EQ(device_->portResets(), 0);

    // The next staged transfer fails at once on the disabled port; the driver resets the pipe,
    // which fails too, and then the port.
    device_->setInNoResponse(false);
    EXPECT_EQ(readFrom(pipe.get(), 1024, &transferred), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(device_->portResets(), 1);
    EXPECT_EQ(portStatus(), USBD_PORT_CONNECTED | USBD_PORT_ENABLED);
    EXPECT_EQ(readFrom(pipe.get(), 1024, &transferred), STATUS_SUCCESS);
    EXPECT_EQ(transferred, 1024u);

    // Unplugged, the port is neither connected nor enabled, and a reset finds no device. The
    // open handle keeps the bus device until it is closed.
    DEVICE_OBJECT* unplugged = bus();
    platform::kernel::unplugUsbDevice(deviceName);
    EXPECT_EQ(portStatus(unplugged), 0u);
    // The reset count stays at 1 because a reset on the unplugged port never reaches the device.
    EXPECT_EQ(callBus(IOCTL_INTERNAL_USB_RESET_PORT, nullptr, unplugged),
              STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(device_->portResets(), 1);
}

TEST_F(VellocTest, StopAndStartOfTheStackStopAndStartTheBusDevice) {
    ASSERT_EQ(plugIn(makeDevice()), STATUS_SUCCESS);
    ASSERT_EQ(platform::kernel::sendPnpRequest(deviceName, IRP_MN_QUERY_STOP_DEVICE),
              STATUS_SUCCESS);
    ASSERT_EQ(platform::kernel::sendPnpRequest(deviceName, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    // A stopped stack refuses even control transfers with STATUS_INVALID_DEVICE_STATE.
    EXPECT_EQ(readDeviceDescriptor(), STATUS_INVALID_DEVICE_STATE);
    ASSERT_EQ(platform::kernel::sendPnpRequest(deviceName, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(readDeviceDescriptor(), STATUS_SUCCESS);
    // After the start, bulk reads work as before the stop.
    device_->setInData(patternBytes(512, 7));
    auto pipe = open("\\PIPE00");
    std::uint32_t transferred = 0;
    EXPECT_EQ(readFrom(pipe.get(), 512, &transferred), STATUS_SUCCESS);
    EXPECT_EQ(transferred, 512u);
}

TEST_F(VellocTest, AnOrderlyRemovalDisablesThePortAndResetsTheDevice) {
    ASSERT_EQ(plugIn(makeDevice()), STATUS_SUCCESS);
    // A nonzero configuration value shows the device was configured at plug-in.
    ASSERT_NE(device_->configurationValue(), 0);
    ASSERT_EQ(platform::kernel::removeUsbDevice(deviceName), STATUS_SUCCESS);
    // The orderly removal resets the port once and leaves the device unconfigured.
    EXPECT_EQ(device_->portResets(), 1);
    EXPECT_EQ(device_->configurationValue(), 0);
}

TEST_F(VellocTest, ASurpriseRemovalLeavesTheGoneDeviceAlone) {
    ASSERT_EQ(plugIn(makeDevice()), STATUS_SUCCESS);
    platform::kernel::unplugUsbDevice(deviceName);
    EXPECT_FALSE(platform::kernel::isAttached(deviceName));
    // No reset is tried on a device that is already gone.
    EXPECT_EQ(device_->portResets(), 0);
}

}  // namespace
}  // namespace tests
