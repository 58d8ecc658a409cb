// Device creation and start: power-down level from the capabilities, descriptor reads, the
// interface selection, and the Plug and Play requests around them.
#include "platform/kernel/verifier.h"
#include "tests/driver/velloc_fixture.h"

namespace tests {
namespace {

using platform::kernel::UsbPortPowerCapabilities;

// The device states the bus reports for S1, S2 and S3, and the power-down level the driver is
// expected to take from them.
struct PowerDownCase {
    const char* name;
    DEVICE_POWER_STATE s1, s2, s3;
    DEVICE_POWER_STATE expected;
};

class PowerDownLevel : public VellocTest, public ::testing::WithParamInterface<PowerDownCase> {};

// The cases fit the rule of taking the device state of the deepest system sleep state (S3, then
// S2, then S1) that maps to something lighter than D3. D2/D1/Unspecified gives D1 because S3 is
// passed over, and all-D3 leaves no level at all.
TEST_P(PowerDownLevel, FollowsTheDeepestSleepStateBelowD3) {
    const auto& param = GetParam();
    UsbPortPowerCapabilities capabilities;
    capabilities.deviceStates[PowerSystemSleeping1] = param.s1;
    capabilities.deviceStates[PowerSystemSleeping2] = param.s2;
    capabilities.deviceStates[PowerSystemSleeping3] = param.s3;
    ASSERT_EQ(plugIn(makeDevice(), capabilities), STATUS_SUCCESS);
    ASSERT_NE(extension(), nullptr);
    EXPECT_EQ(extension()->powerDownLevel, param.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Capabilities, PowerDownLevel,
    ::testing::Values(
        PowerDownCase{"D2_D3_D2", PowerDeviceD2, PowerDeviceD3, PowerDeviceD2, PowerDeviceD2},
        PowerDownCase{"AllD3", PowerDeviceD3, PowerDeviceD3, PowerDeviceD3, PowerDeviceUnspecified},
        PowerDownCase{"D1_D2_D3", PowerDeviceD1, PowerDeviceD2, PowerDeviceD3, PowerDeviceD2},
        PowerDownCase{"D2_D1_Unspecified", PowerDeviceD2, PowerDeviceD1, PowerDeviceUnspecified,
                      PowerDeviceD1}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(VellocTest, PowersDownToItsLevelWhenTheLastPipeClosesAndUpWhenOneOpens) {
    UsbPortPowerCapabilities capabilities;
    capabilities.deviceStates[PowerSystemSleeping1] = PowerDeviceD2;
    ASSERT_EQ(plugIn(makeDevice(), capabilities), STATUS_SUCCESS);
    // The bus's device object, used to check the power state the bus was actually asked for, not
    // just what the extension records.
    DEVICE_OBJECT* bus = platform::kernel::physicalDeviceOf(deviceName);
    {
        auto pipe = open("\\PIPE00");
        ASSERT_NE(pipe.get(), nullptr);
        EXPECT_EQ(extension()->currentPowerState, PowerDeviceD0);
        // Closing the only open pipe is what takes the device down to its level, D2 here from the
        // S1 entry.
        pipe.close();
        EXPECT_EQ(extension()->currentPowerState, PowerDeviceD2);
        EXPECT_EQ(platform::kernel::usbDevicePowerState(bus), PowerDeviceD2);
    }
    auto again = open("\\PIPE01");
    ASSERT_NE(again.get(), nullptr);
    EXPECT_EQ(extension()->currentPowerState, PowerDeviceD0);
    EXPECT_EQ(platform::kernel::usbDevicePowerState(bus), PowerDeviceD0);
}

TEST_F(VellocTest, AllD3CapabilitiesLeaveThePowerAlone) {
    // Default capabilities leave no power-down level, so closing the last pipe sends no power
    // request. The extension's state stays unspecified, and the bus stays in D0.
    ASSERT_EQ(plugIn(makeDevice()), STATUS_SUCCESS);
    auto pipe = open("\\PIPE00");
    ASSERT_NE(pipe.get(), nullptr);
    pipe.close();
    EXPECT_EQ(extension()->currentPowerState, PowerDeviceUnspecified);
    EXPECT_EQ(platform::kernel::usbDevicePowerState(platform::kernel::physicalDeviceOf(deviceName)),
              PowerDeviceD0);
}

TEST_F(VellocTest, SystemSleepTakesTheDeviceToD3AndWakingBackToD0) {
    ASSERT_EQ(plugIn(makeDevice()), STATUS_SUCCESS);
    DEVICE_OBJECT* bus = platform::kernel::physicalDeviceOf(deviceName);
    // S3 is expected to take the device to D3 whatever the power-down level is, and the working
    // state takes it back to D0 with no system request left pending.
    EXPECT_EQ(platform::kernel::sendSystemPowerRequest(deviceName, PowerSystemSleeping3),
              STATUS_SUCCESS);
    EXPECT_EQ(extension()->currentPowerState, PowerDeviceD3);
    EXPECT_EQ(platform::kernel::usbDevicePowerState(bus), PowerDeviceD3);
    EXPECT_EQ(platform::kernel::sendSystemPowerRequest(deviceName, PowerSystemWorking),
              STATUS_SUCCESS);
    EXPECT_EQ(extension()->currentPowerState, PowerDeviceD0);
    EXPECT_EQ(extension()->pendingSystemPowerRequest, nullptr);
}

TEST_F(VellocTest, ReadsALongConfigurationDescriptorTwice) {
    auto device =
        makeDevice(makeConfiguration(true, {kEndpointIn, kEndpointOut, kEndpointSpare}, 600));
    ASSERT_EQ(plugIn(device), STATUS_SUCCESS);
    // The first read always has this fixed length. A wTotalLength of 600 is larger, so a second
    // read fetches all of it, while the default short configuration needs only the first, as the
    // next test shows.
    EXPECT_EQ(device->configurationReadLengths(), (std::vector<std::uint16_t>{521, 600}));
    ASSERT_NE(extension()->configurationDescriptor, nullptr);
    EXPECT_EQ(extension()->configurationDescriptor->wTotalLength, 600);
    EXPECT_EQ(extension()->deviceStarted, TRUE);
}

TEST_F(VellocTest, ReadsAShortConfigurationDescriptorOnce) {
    auto device = makeDevice();
    ASSERT_EQ(plugIn(device), STATUS_SUCCESS);
    EXPECT_EQ(device->configurationReadLengths(), (std::vector<std::uint16_t>{521}));
}

TEST_F(VellocTest, ADeviceWithoutInterfaceOneDoesNotStart) {
    auto device = makeDevice(makeConfiguration(false, {}));
    // Without interface one, start fails and the configuration value stays 0. The interface is
    // still registered, so an open reaches the driver and is refused.
    EXPECT_FALSE(NT_SUCCESS(plugIn(device)));
    ASSERT_NE(extension(), nullptr);
    EXPECT_EQ(extension()->deviceStarted, FALSE);
    EXPECT_EQ(device->configurationValue(), 0);
    // The interface stays registered, but nothing can be opened on a device that did not start.
    NTSTATUS status = STATUS_SUCCESS;
    auto handle = open("", &status);
    EXPECT_EQ(status, STATUS_DELETE_PENDING);
}

TEST_F(VellocTest, StartSelectsInterfaceOneWithItsPipesAt512Bytes) {
    auto device = makeDevice();
    ASSERT_EQ(plugIn(device), STATUS_SUCCESS);
    const USBD_INTERFACE_INFORMATION* information = extension()->interfaceInformation;
    ASSERT_NE(information, nullptr);
    // Interface one's three pipes come in endpoint order, each with a 512-byte maximum transfer
    // and a pipe handle, after configuration 1 has been selected.
    EXPECT_EQ(information->InterfaceNumber, 1);
    ASSERT_EQ(information->NumberOfPipes, 3u);
    const USBD_PIPE_INFORMATION* pipes = information->Pipes;
    const std::uint8_t endpoints[] = {kEndpointIn, kEndpointOut, kEndpointSpare};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pipes[i].EndpointAddress, endpoints[i]);
        EXPECT_EQ(pipes[i].MaximumTransferSize, 512u);
        EXPECT_NE(pipes[i].PipeHandle, nullptr);
    }
    EXPECT_EQ(device->configurationValue(), 1);
    EXPECT_NE(extension()->configurationHandle, nullptr);
}

TEST_F(VellocTest, CapabilitiesQueryAddsSurpriseRemovalOkToWhatTheBusReports) {
    UsbPortPowerCapabilities reported;
    reported.deviceStates[PowerSystemSleeping1] = PowerDeviceD2;
    ASSERT_EQ(plugIn(makeDevice(), reported), STATUS_SUCCESS);
    DEVICE_CAPABILITIES capabilities{};
    EXPECT_EQ(platform::kernel::queryDeviceCapabilities(deviceName, &capabilities), STATUS_SUCCESS);
    // The driver's answer is the bus's report with SurpriseRemovalOK set. The S1 entry shows that
    // the reported states pass through unchanged.
    EXPECT_EQ(capabilities.SurpriseRemovalOK, 1u);
    EXPECT_EQ(capabilities.DeviceState[PowerSystemSleeping1], PowerDeviceD2);
    EXPECT_EQ(capabilities.DeviceState[PowerSystemSleeping3], PowerDeviceD3);
}

TEST_F(VellocTest, StopRefusesRequestsUntilStartedAgain) {
    ASSERT_EQ(plugIn(makeDevice()), STATUS_SUCCESS);
    EXPECT_EQ(platform::kernel::sendPnpRequest(deviceName, IRP_MN_QUERY_STOP_DEVICE),
              STATUS_SUCCESS);
    NTSTATUS status = STATUS_SUCCESS;
    // Between a query-stop and its cancel, opens are refused with STATUS_DELETE_PENDING. The
    // cancel lets them through again.
    auto refused = open("\\PIPE00", &status);
    EXPECT_EQ(status, STATUS_DELETE_PENDING);
    EXPECT_EQ(platform::kernel::sendPnpRequest(deviceName, IRP_MN_CANCEL_STOP_DEVICE),
              STATUS_SUCCESS);
    auto accepted = open("\\PIPE00", &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    accepted.close();
    EXPECT_EQ(platform::kernel::sendPnpRequest(deviceName, IRP_MN_QUERY_STOP_DEVICE),
              STATUS_SUCCESS);
    // A real stop deconfigures the device (configuration value 0), and a new start configures it
    // and accepts opens again.
    EXPECT_EQ(platform::kernel::sendPnpRequest(deviceName, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(extension()->deviceStarted, FALSE);
    EXPECT_EQ(device_->configurationValue(), 0);
    EXPECT_EQ(platform::kernel::sendPnpRequest(deviceName, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(extension()->deviceStarted, TRUE);
    auto afterRestart = open("\\PIPE00", &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
}

TEST_F(VellocTest, AnOpenHandleVetoesAnOrderlyRemoval) {
    ASSERT_EQ(plugIn(makeDevice()), STATUS_SUCCESS);
    auto pipe = open("\\PIPE00");
    ASSERT_NE(pipe.get(), nullptr);
    // An open handle makes an orderly removal fail with STATUS_ACCESS_DENIED and leaves
    // removeRequested unset.
    EXPECT_EQ(platform::kernel::removeUsbDevice(deviceName), STATUS_ACCESS_DENIED);
    EXPECT_EQ(extension()->removeRequested, FALSE);
    std::uint32_t returned = 0;
    // After the veto, the pipe still takes requests, so the refused removal left the device
    // working.
    EXPECT_EQ(platform::kernel::io::control(pipe.get(), velloc::ioctlCancelTransfer, nullptr, 0,
                                            nullptr, 0, &returned),
              STATUS_SUCCESS);
    pipe.close();
    EXPECT_EQ(platform::kernel::removeUsbDevice(deviceName), STATUS_SUCCESS);
    EXPECT_FALSE(platform::kernel::isAttached(deviceName));
}

TEST_F(VellocTest, OrderlyRemovalDisablesTheInterfaceAndUnloadsCleanly) {
    ASSERT_EQ(plugIn(makeDevice()), STATUS_SUCCESS);
    EXPECT_FALSE(interfacePath().empty());
    // A removal with nothing open disables the interface path and frees every pool block carrying
    // the driver's tag.
    EXPECT_EQ(platform::kernel::removeUsbDevice(deviceName), STATUS_SUCCESS);
    EXPECT_TRUE(interfacePath().empty());
    EXPECT_EQ(platform::kernel::outstandingPoolBlocks(velloc::poolTagWdm), 0u);
}

}  // namespace
}  // namespace tests

namespace tests {
namespace {

TEST_F(VellocTest, WaitWakeInD0FailsButTakesTheWakeStateAsPowerDownLevel) {
    platform::kernel::UsbPortPowerCapabilities capabilities;
    capabilities.deviceWake = PowerDeviceD2;
    capabilities.systemWake = PowerSystemSleeping1;
    ASSERT_EQ(plugIn(makeDevice(), capabilities), STATUS_SUCCESS);
    // Only wake capabilities are reported and no sleep state maps to a device state, so there is
    // no power-down level at first.
    ASSERT_EQ(extension()->powerDownLevel, PowerDeviceUnspecified);
    auto pipe = open("\\PIPE00");  // the device is working: D0 after the first power request
    ASSERT_EQ(platform::kernel::sendSystemPowerRequest(deviceName, PowerSystemWorking),
              STATUS_SUCCESS);
    ASSERT_EQ(extension()->currentPowerState, PowerDeviceD0);
    // A wait-wake request while in D0 is refused and the device is not armed, but the driver still
    // takes the wake state D2 as its power-down level.
    EXPECT_EQ(platform::kernel::sendWaitWakeRequest(deviceName), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(extension()->powerDownLevel, PowerDeviceD2);
    EXPECT_EQ(extension()->armedForWake, FALSE);
    // With a power-down level now, closing the last pipe powers the device down to it.
    pipe.close();
    EXPECT_EQ(extension()->currentPowerState, PowerDeviceD2);
}

}  // namespace
}  // namespace tests
