// The control interface: vendor requests from command blocks, the descriptor read, resets,
// cancellation and refusals, including bad input from user mode.
#include <cstring>

#include "platform/kernel/user_memory.h"
#include "tests/driver/velloc_fixture.h"
#include "usb/player_protocol.h"
#include "usb/requests.h"

namespace tests {
namespace {

using platform::kernel::io::control;
namespace protocol = usb::player_protocol;
using protocol::CommandIndex;
using protocol::Medium;

// Turns a CommandIndex into the 16-bit index field, so that the same value can go into the command
// block and into the setup packet the test expects.
constexpr std::uint16_t commandIndex(CommandIndex index) {
    return static_cast<std::uint16_t>(index);
}

// A caller variable made addressable at a 32-bit address for the lifetime of the object.
template <typename T>
class UserVariable {
public:
    // The mapping covers value_ inside this object, so the object must stay where it was built.
    // Copying is deleted because a copy would hand out the original's address and unmap it a
    // second time.
    explicit UserVariable(T value) : value_(value) {
        address_ = platform::kernel::mapUserRange(&value_, sizeof value_);
    }
    // Unmapping here means the address passed to the driver stops being valid once the variable
    // goes out of scope.
    ~UserVariable() { platform::kernel::unmapUserRange(address_); }
    UserVariable(const UserVariable&) = delete;
    UserVariable& operator=(const UserVariable&) = delete;
    // This is the 32-bit address that goes into a command block as its data address or its length
    // address.
    std::uint32_t address() const { return address_; }
    // Reads back whatever the driver wrote through the mapped address.
    T& value() { return value_; }

private:
    T value_;
    std::uint32_t address_ = 0;
};

class ControlTest : public VellocTest {
protected:
    // Sends the status-and-directory command with value 0 and direction 0, toward the player. The
    // caller's length variable decides the data stage, and a length of 0 means no data stage.
    NTSTATUS sendStatusCommand(platform::kernel::io::OpenFile* file, std::uint32_t dataAddress,
                               std::uint32_t lengthAddress) const {
        return sendCommandBlock(file, protocol::kStatusRequest, 0,
                                commandIndex(CommandIndex::statusAndDirectory), dataAddress,
                                lengthAddress, 0);
    }

    // Each test starts with the emulated device plugged in and handle_ open on pipe 0, whose reset
    // reaches kEndpointIn. An ASSERT failure here stops the test before its body runs.
    void SetUp() override {
        VellocTest::SetUp();
        ASSERT_EQ(plugIn(makeDevice()), STATUS_SUCCESS);
        handle_ = open("\\PIPE00");
        ASSERT_NE(handle_.get(), nullptr);
    }
    // The handle is closed before the base fixture tears down the driver and the device it belongs
    // to.
    void TearDown() override {
        handle_.close();
        VellocTest::TearDown();
    }
    KernelHandle handle_;
};

// Holds one command block's request, value and index. The name becomes the suffix of the test
// name.
struct CommandCase {
    const char* name;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
};

class Commands : public ControlTest, public ::testing::WithParamInterface<CommandCase> {};

// Data and length are both 0 and the direction is 0, so the packet has to go out as a vendor OUT
// request with wLength 0.
TEST_P(Commands, ReachThePlayerAsTheirSetupPacket) {
    const auto& command = GetParam();
    UserVariable<std::uint32_t> data(0);
    UserVariable<std::uint32_t> length(0);
    EXPECT_EQ(sendCommandBlock(handle_.get(), command.request, command.value, command.index,
                               data.address(), length.address(), 0),
              STATUS_SUCCESS);
    // Exactly one recorded setup packet means the driver sent neither a retry nor an extra request
    // for the block.
    const auto requests = device_->vendorRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bmRequestType, usb::request_type::kVendorInterfaceOut);
    EXPECT_EQ(requests[0].bRequest, command.request);
    EXPECT_EQ(requests[0].wValue, command.value);
    EXPECT_EQ(requests[0].wIndex, command.index);
    EXPECT_EQ(requests[0].wLength, 0);
}

// The third case uses 0x0102 and 0x0304, so swapped bytes would show up as 0x0201 and 0x0403 in
// the recorded packet.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Commands,
    ::testing::Values(CommandCase{"StatusAndDirectory", protocol::kStatusRequest, 0,
                                  commandIndex(CommandIndex::statusAndDirectory)},
                      CommandCase{"ReadFileFromTheSmcCard", protocol::requestFor(Medium::smc),
                                  0x0102, commandIndex(CommandIndex::readFile)},
                      // Both bytes of each field, in little-endian order in the block.
                      CommandCase{"FieldsArriveLittleEndian", 10, 0x0102, 0x0304}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Length 4 with direction 1 asks for a 4-byte IN data stage. The device's answer to request 0x30,
// bytes 0x30 to 0x33, must land in the caller's data variable.
TEST_F(ControlTest, ARequestToTheCallerCopiesTheDataStageToTheDataAddress) {
    UserVariable<std::array<std::uint8_t, 4>> data({0, 0, 0, 0});
    UserVariable<std::uint16_t> length(4);
    EXPECT_EQ(sendCommandBlock(handle_.get(), 0x30, 0, 0, data.address(), length.address(), 1),
              STATUS_SUCCESS);
    const auto requests = device_->vendorRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bmRequestType, usb::request_type::kVendorInterfaceIn);
    EXPECT_EQ(requests[0].wLength, 4);
    EXPECT_EQ(data.value(), (std::array<std::uint8_t, 4>{0x30, 0x31, 0x32, 0x33}));
}

TEST_F(ControlTest, ARejectedCommandFailsTheRequest) {
    // With stalling on, the device refuses vendor requests. The test checks only that the status
    // is a failure, not which failure it is.
    device_->setStallVendorRequests(true);
    UserVariable<std::uint32_t> data(0);
    UserVariable<std::uint32_t> length(0);
    EXPECT_FALSE(NT_SUCCESS(sendStatusCommand(handle_.get(), data.address(), length.address())));
}

// When badData or badLength is set, that address is replaced by one the test expects to be
// unmapped. length is stored in the length variable, and direction is the block's last field.
struct BadBlockCase {
    const char* name;
    bool badData;
    bool badLength;
    std::uint16_t length;
    std::uint8_t direction;
};

class BadCommandBlock : public ControlTest, public ::testing::WithParamInterface<BadBlockCase> {};

// In every case the driver has to refuse with STATUS_ACCESS_VIOLATION before any setup packet
// reaches the device.
TEST_P(BadCommandBlock, EndsWithAnAccessViolationAndNothingOnTheBus) {
    const auto& param = GetParam();
    // The data variable is 8 bytes, so the length of 9 in the last case reaches one byte past its
    // mapped range.
    UserVariable<std::array<std::uint8_t, 8>> data({});
    UserVariable<std::uint16_t> length(param.length);
    const std::uint32_t dataAddress = param.badData ? 0x00000010 : data.address();
    const std::uint32_t lengthAddress = param.badLength ? 0xFFFFFFF0 : length.address();
    EXPECT_EQ(sendCommandBlock(handle_.get(), protocol::kStatusRequest, 0,
                               commandIndex(CommandIndex::statusAndDirectory), dataAddress,
                               lengthAddress, param.direction),
              STATUS_ACCESS_VIOLATION);
    EXPECT_TRUE(device_->vendorRequests().empty());
}

// The cases cover a bad length address alone, a bad data address in each direction, and two good
// addresses where the length of 9 overruns the 8-byte variable toward the caller.
INSTANTIATE_TEST_SUITE_P(
    Addresses, BadCommandBlock,
    ::testing::Values(BadBlockCase{"BadLengthAddress", false, true, 0, 0},
                      BadBlockCase{"BadDataAddressToCaller", true, false, 4, 1},
                      BadBlockCase{"BadDataAddressToPlayer", true, false, 4, 0},
                      BadBlockCase{"LengthPastTheDataVariable", false, false, 9, 1}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct ShortBufferCase {
    const char* name;
    std::uint32_t code;
    std::uint32_t inputLength;
    std::uint32_t outputLength;
    NTSTATUS expected;
};

class ShortBuffers : public ControlTest, public ::testing::WithParamInterface<ShortBufferCase> {};

// The output is filled with 0xEE and returned starts at 99. This shows that the driver wrote
// nothing into the output and set the returned count to 0.
TEST_P(ShortBuffers, EndWithAnErrorStatus) {
    const auto& param = GetParam();
    std::vector<std::uint8_t> input(param.inputLength, 0);
    std::vector<std::uint8_t> output(param.outputLength, 0xEE);
    std::uint32_t returned = 99;
    // Empty vectors are passed as nullptr, not as the data() of an empty vector.
    EXPECT_EQ(control(handle_.get(), param.code, input.empty() ? nullptr : input.data(),
                      param.inputLength, output.empty() ? nullptr : output.data(),
                      param.outputLength, &returned),
              param.expected);
    EXPECT_EQ(returned, 0u);
    EXPECT_TRUE(device_->vendorRequests().empty());
    for (const auto byte : output)
        EXPECT_EQ(byte, 0xEE);
}

// The case names mark 19 bytes as a short block and 47 output bytes as one byte short of the
// descriptor. The two unknown-code cases give 20-byte buffers, so only the code itself can be the
// reason for the refusal.
INSTANTIATE_TEST_SUITE_P(
    Requests, ShortBuffers,
    ::testing::Values(ShortBufferCase{"NoCommandBlock", velloc::ioctlVendorRequest, 0, 0,
                                      STATUS_INVALID_PARAMETER},
                      ShortBufferCase{"CommandBlockOf19Bytes", velloc::ioctlVendorRequest, 19, 19,
                                      STATUS_INVALID_PARAMETER},
                      ShortBufferCase{"DescriptorWithoutOutput", velloc::ioctlGetConfigDescriptor,
                                      0, 0, STATUS_BUFFER_TOO_SMALL},
                      ShortBufferCase{"DescriptorOneByteShort", velloc::ioctlGetConfigDescriptor, 0,
                                      47, STATUS_BUFFER_TOO_SMALL},
                      ShortBufferCase{"UnknownCode", 0x220018, 20, 20, STATUS_INVALID_PARAMETER},
                      ShortBufferCase{"OtherDeviceType", 0x12000C, 20, 20,
                                      STATUS_INVALID_PARAMETER}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The output buffer is 10 bytes larger than the configuration, so returned must equal the
// configuration's size and not the buffer's. Only that many bytes are compared.
TEST_F(ControlTest, DescriptorRequestCopiesTheWholeConfiguration) {
    const auto expected = makeConfiguration(true, {kEndpointIn, kEndpointOut, kEndpointSpare});
    std::vector<std::uint8_t> output(expected.size() + 10, 0);
    std::uint32_t returned = 0;
    EXPECT_EQ(control(handle_.get(), velloc::ioctlGetConfigDescriptor, nullptr, 0, output.data(),
                      static_cast<std::uint32_t>(output.size()), &returned),
              STATUS_SUCCESS);
    ASSERT_EQ(returned, expected.size());
    output.resize(returned);
    EXPECT_EQ(output, expected);
}

// With no transfer pending, the cancel has to complete at once with status 0.
TEST_F(ControlTest, CancelWithNothingStagedReturnsZeroAtOnce) {
    std::uint32_t returned = 0;
    EXPECT_EQ(
        control(handle_.get(), velloc::ioctlCancelTransfer, nullptr, 0, nullptr, 0, &returned), 0);
}

// Resets are recorded in call order: PIPE01 first gives kEndpointOut, then handle_ gives
// kEndpointIn. A handle opened on the empty name has no pipe, so its reset is refused.
TEST_F(ControlTest, ResetPipeResetsTheHandlesEndpoint) {
    auto out = open("\\PIPE01");
    std::uint32_t returned = 0;
    EXPECT_EQ(control(out.get(), velloc::ioctlResetPipe, nullptr, 0, nullptr, 0, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(control(handle_.get(), velloc::ioctlResetPipe, nullptr, 0, nullptr, 0, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(device_->resetEndpoints(), (std::vector<std::uint8_t>{kEndpointOut, kEndpointIn}));
    auto device = open("");
    EXPECT_EQ(control(device.get(), velloc::ioctlResetPipe, nullptr, 0, nullptr, 0, &returned),
              STATUS_INVALID_PARAMETER);
}

// On a port that is already enabled, a device reset leaves the port alone and the device stays
// configured.
TEST_F(ControlTest, ResetDeviceSucceedsOnAnEnabledPort) {
    const std::uint8_t configured = device_->configurationValue();
    ASSERT_NE(configured, 0);
    std::uint32_t returned = 0;
    EXPECT_EQ(control(handle_.get(), velloc::ioctlResetDevice, nullptr, 0, nullptr, 0, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(device_->portResets(), 0) << "a working port is left alone";
    EXPECT_EQ(device_->configurationValue(), configured);
}

TEST_F(ControlTest, ResetDeviceResetsADisabledPort) {
    // Disables the port of the physical device behind deviceName, so the next device reset has to
    // reset the port.
    platform::kernel::disableUsbPort(platform::kernel::physicalDeviceOf(deviceName));
    std::uint32_t returned = 0;
    EXPECT_EQ(control(handle_.get(), velloc::ioctlResetDevice, nullptr, 0, nullptr, 0, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(device_->portResets(), 1);
    // A configuration value of 0 shows that the device came back unconfigured after the port
    // reset.
    EXPECT_EQ(device_->configurationValue(), 0) << "the reset reached the device";
    // The port works again: a second reset finds it enabled and leaves it.
    EXPECT_EQ(control(handle_.get(), velloc::ioctlResetDevice, nullptr, 0, nullptr, 0, &returned),
              STATUS_SUCCESS);
    // The count stays at 1 because the second reset found the port enabled.
    EXPECT_EQ(device_->portResets(), 1);
}

// With handle_ and out both open, aborting clears the open-pipe count and both per-pipe flags.
TEST_F(ControlTest, AbortPipesClosesEveryOpenPipe) {
    auto out = open("\\PIPE01");
    ASSERT_EQ(extension()->openPipeCount, 2u);
    std::uint32_t returned = 0;
    EXPECT_EQ(control(handle_.get(), velloc::ioctlAbortPipes, nullptr, 0, nullptr, 0, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(extension()->openPipeCount, 0u);
    EXPECT_EQ(extension()->pipeOpenFlags[0], 0);
    EXPECT_EQ(extension()->pipeOpenFlags[1], 0);
}

// A handle on the empty name carries control requests, but a read is refused with
// STATUS_INVALID_HANDLE and transfers nothing.
TEST_F(ControlTest, DeviceHandleWithoutAPipeWorksForControl) {
    auto device = open("");
    ASSERT_NE(device.get(), nullptr);
    UserVariable<std::uint32_t> data(0);
    UserVariable<std::uint32_t> length(0);
    EXPECT_EQ(sendStatusCommand(device.get(), data.address(), length.address()), STATUS_SUCCESS);
    std::vector<std::uint8_t> buffer(512);
    std::uint32_t transferred = 0;
    EXPECT_EQ(platform::kernel::io::read(device.get(), buffer, &transferred),
              STATUS_INVALID_HANDLE);
    EXPECT_EQ(transferred, 0u);
}

}  // namespace
}  // namespace tests
