// The libusb device on its own, in the usbdevfs bed: what each answer of the player becomes on
// the stand-in bus's side.
#include <gtest/gtest.h>
#include <libusb.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/libusb_device.h"
#include "platform/machine/player_settings.h"
#include "tests/player/player_harness.h"
#include "tests/support/case_names.h"
#include "tests/support/usbdevfs_bed.h"
#include "usb/player_descriptors.h"
#include "usb/player_protocol.h"
#include "usb/requests.h"

namespace {

namespace descriptors = usb::player_descriptors;
namespace protocol = usb::player_protocol;
using usb::UsbStatus;

// Which transfer attempt makes: the status command on the control pipe, a read from the bulk IN
// endpoint, or a write to the bulk OUT endpoint.
enum class Transfer { control, bulkIn, bulkOut };

// Each test gets an emulated player plugged into the usbdevfs bed under the default identity, and
// a LibusbDevice over a handle that libusb opened by that identity, with the interface claimed.
class LibusbDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The player folder "bed" is attached to the temporary machine and opened as an emulated
        // player, which the bed then serves under the default vendor and product IDs.
        player_ = platform::machine::openEmulatedPlayer(players_.attach("bed", 4));
        bed_.plug(player_, player::kDefaultIdentity.vid, player::kDefaultIdentity.pid);
        ASSERT_EQ(libusb_init(&context_), LIBUSB_SUCCESS);
        libusb_device_handle* handle = libusb_open_device_with_vid_pid(
            context_, player::kDefaultIdentity.vid, player::kDefaultIdentity.pid);
        ASSERT_NE(handle, nullptr);
        // The claim must succeed before the device object takes the handle; a second claimer gets
        // LIBUSB_ERROR_BUSY, as a later test shows.
        ASSERT_EQ(platform::machine::LibusbDevice::claim(handle), LIBUSB_SUCCESS);
        device_ = std::make_unique<platform::machine::LibusbDevice>(handle);
    }
    void TearDown() override {
        // The device goes first, since its handle was opened in the context that libusb_exit ends.
        device_.reset();
        libusb_exit(context_);
    }

    // A vendor request to the interface with the command index in wIndex and no data stage; the
    // player's reply is then fetched with a bulk read from the IN endpoint, as the tests do.
    usb::UsbResult statusCommand() {
        const usb::SetupPacket setup{
            protocol::kVendorToInterface, protocol::kStatusRequest, 0,
            static_cast<std::uint16_t>(protocol::CommandIndex::statusAndDirectory), 0};
        return device_->control(setup, {});
    }
    usb::UsbResult attempt(Transfer transfer) {
        // One full bulk packet of zeros, used as the read buffer or as the data written.
        std::vector<std::uint8_t> block(usb::kBulkPacketSize);
        switch (transfer) {
            case Transfer::control:
                return statusCommand();
            case Transfer::bulkIn:
                return device_->bulkIn(descriptors::kEndpointIn, block);
            case Transfer::bulkOut:
                break;
        }
        // Control and bulk IN return above, so only bulkOut reaches this line.
        return device_->bulkOut(descriptors::kEndpointOut, block);
    }
    bool outHalted() {
        std::array<std::uint8_t, 2> status{};
        // A standard GET_STATUS to the OUT endpoint, asking for two bytes.
        const usb::SetupPacket setup{usb::request_type::kStandardEndpointIn,
                                     usb::request::getStatus, 0, descriptors::kEndpointOut, 2};
        EXPECT_EQ(device_->control(setup, status).status, UsbStatus::ok);
        // A nonzero first byte is taken as the halt; the control transfer itself must succeed, or
        // the test fails here.
        return status[0] != 0;
    }

    player::test::TempMachine players_;
    std::shared_ptr<player::EmulatedPlayer> player_;
    tavro_test::UsbdevfsBed bed_;
    libusb_context* context_ = nullptr;
    // Held by pointer so TearDown can destroy it before the libusb context ends.
    std::unique_ptr<platform::machine::LibusbDevice> device_;
};

TEST_F(LibusbDeviceTest, ACommandAndItsReplyCrossInPackets) {
    std::array<std::uint8_t, 18> descriptor{};
    // wValue carries the descriptor type in its high byte and index 0 in its low byte; 18 bytes
    // are a device descriptor's full length.
    const usb::SetupPacket getDescriptor{usb::request_type::kStandardDeviceIn,
                                         usb::request::getDescriptor,
                                         usb::descriptor_type::device << 8, 0, 18};
    const auto read = device_->control(getDescriptor, descriptor);
    EXPECT_EQ(read.status, UsbStatus::ok);
    EXPECT_EQ(read.transferred, 18u);
    // The descriptor read back must be the one the player builds from its identity.
    EXPECT_EQ(descriptor, descriptors::deviceDescriptor(player::kDefaultIdentity.vid,
                                                        player::kDefaultIdentity.pid));

    // The command has no data stage; its answer comes back as one full bulk packet.
    ASSERT_EQ(statusCommand().status, UsbStatus::ok);
    std::vector<std::uint8_t> block(usb::kBulkPacketSize);
    const auto reply = device_->bulkIn(descriptors::kEndpointIn, block);
    EXPECT_EQ(reply.status, UsbStatus::ok);
    EXPECT_EQ(reply.transferred, usb::kBulkPacketSize);
    EXPECT_EQ(block[protocol::status_block::kMedium + 3], 1);  // the flash comes first
}

TEST_F(LibusbDeviceTest, AReadWithNothingToSendAnswersNakWhenItsTimeIsUp) {
    std::vector<std::uint8_t> block(usb::kBulkPacketSize);
    const auto result = device_->bulkIn(descriptors::kEndpointIn, block);
    // With nothing queued, the read ends as a nak with no bytes once its timeout passes, not as an
    // error.
    EXPECT_EQ(result.status, UsbStatus::nak);
    EXPECT_EQ(result.transferred, 0u);
    // The URB that waited was taken back; the endpoint still works.
    ASSERT_EQ(statusCommand().status, UsbStatus::ok);
    EXPECT_EQ(device_->bulkIn(descriptors::kEndpointIn, block).status, UsbStatus::ok);
}

TEST_F(LibusbDeviceTest, AHaltedEndpointIsAStallUntilItIsReset) {
    // Data the player did not ask for halts its OUT endpoint.
    const std::vector<std::uint8_t> stray(usb::kBulkPacketSize, 0x5A);
    // The write stalls and leaves the OUT endpoint halted until resetEndpoint clears it.
    EXPECT_EQ(device_->bulkOut(descriptors::kEndpointOut, stray).status, UsbStatus::stall);
    EXPECT_TRUE(outHalted());
    device_->resetEndpoint(descriptors::kEndpointOut);
    EXPECT_FALSE(outHalted());
}

TEST_F(LibusbDeviceTest, AVanishedDeviceIsDetachedFromThenOn) {
    // The device leaves the bus, and from then on every transfer answers detached.
    bed_.vanish();
    std::vector<std::uint8_t> block(usb::kBulkPacketSize);
    EXPECT_EQ(device_->bulkIn(descriptors::kEndpointIn, block).status, UsbStatus::detached);
    EXPECT_EQ(statusCommand().status, UsbStatus::detached);
    // Even a port reset does not bring it back; the next write is detached as well.
    device_->portReset();
    EXPECT_EQ(device_->bulkOut(descriptors::kEndpointOut, block).status, UsbStatus::detached);
}

// A transaction error on the wire, whichever transfer meets it.
struct TransactionErrorCase {
    const char* name;
    int error;  // what the URB ends with
    Transfer transfer;
};

class LibusbTransactionErrorTest : public LibusbDeviceTest,
                                   public ::testing::WithParamInterface<TransactionErrorCase> {};

TEST_P(LibusbTransactionErrorTest, IsNoResponseAndLeavesTheDeviceOnTheBus) {
    // Counted before the fault, so the increase below shows the failure came back from a URB the
    // bed answered.
    const auto urbsBefore = bed_.urbsAnswered();
    // Every URB from here on ends with this errno until failTransfers(0).
    bed_.failTransfers(GetParam().error);
    const auto failed = attempt(GetParam().transfer);
    // Both EPROTO and EIO become noResponse with nothing transferred, on each of the three
    // transfers.
    EXPECT_EQ(failed.status, UsbStatus::noResponse);
    EXPECT_EQ(failed.transferred, 0u);
    EXPECT_GT(bed_.urbsAnswered(), urbsBefore);

    // The device is not taken for gone: once the wire is sound, a command and its reply cross.
    bed_.failTransfers(0);
    ASSERT_EQ(statusCommand().status, UsbStatus::ok);
    std::vector<std::uint8_t> block(usb::kBulkPacketSize);
    EXPECT_EQ(device_->bulkIn(descriptors::kEndpointIn, block).status, UsbStatus::ok);
}

// Six cases, one for each errno on each transfer, named by their name field.
INSTANTIATE_TEST_SUITE_P(
    Wire, LibusbTransactionErrorTest,
    ::testing::Values(TransactionErrorCase{"ProtocolErrorOnControl", EPROTO, Transfer::control},
                      TransactionErrorCase{"ProtocolErrorOnBulkIn", EPROTO, Transfer::bulkIn},
                      TransactionErrorCase{"ProtocolErrorOnBulkOut", EPROTO, Transfer::bulkOut},
                      TransactionErrorCase{"IoErrorOnControl", EIO, Transfer::control},
                      TransactionErrorCase{"IoErrorOnBulkIn", EIO, Transfer::bulkIn},
                      TransactionErrorCase{"IoErrorOnBulkOut", EIO, Transfer::bulkOut}),
    tests::namedBy([](const auto& c) { return c.name; }));

// One fault on the wire that the device recovers from: the request that meets it fails, and the
// next command and its reply cross without a port reset.
using Fault = tavro_test::UsbdevfsBed::Fault;

struct PassingFaultCase {
    const char* name;
    Fault fault;
    Transfer transfer;
    UsbStatus failed;   // what the request that meets the fault answers
    bool stateUnknown;  // whether the device's state is unknown after it
};

class LibusbPassingFaultTest : public LibusbDeviceTest,
                               public ::testing::WithParamInterface<PassingFaultCase> {};

TEST_P(LibusbPassingFaultTest, CostsOneRequestAndTheDeviceAnswersAgain) {
    const auto& c = GetParam();
    // Control transfers use endpoint 0; a bulkOut case, for example, arms the fault on
    // kEndpointOut.
    const std::uint8_t endpoint = c.transfer == Transfer::control  ? 0
                                  : c.transfer == Transfer::bulkIn ? descriptors::kEndpointIn
                                                                   : descriptors::kEndpointOut;
    // The fault is armed for a single transfer on that endpoint only.
    bed_.injectOnce(c.fault, endpoint);
    EXPECT_EQ(attempt(c.transfer).status, c.failed);
    // The attempt used up the fault, so later transfers meet a sound wire.
    EXPECT_FALSE(bed_.faultPending());
    EXPECT_EQ(device_->stateUnknown(), c.stateUnknown);

    // The device must answer again whether or not its state became unknown.
    EXPECT_TRUE(device_->answersAgain());
    ASSERT_EQ(statusCommand().status, UsbStatus::ok);
    std::vector<std::uint8_t> block(usb::kBulkPacketSize);
    const auto reply = device_->bulkIn(descriptors::kEndpointIn, block);
    EXPECT_EQ(reply.status, UsbStatus::ok);
    EXPECT_EQ(block[protocol::status_block::kMedium + 3], 1);
    // A stalled IN endpoint had its halt cleared before the reply was read.
    EXPECT_EQ(bed_.haltsCleared(), c.fault == Fault::stall && c.transfer == Transfer::bulkIn);
    // No case needed a port reset to recover.
    EXPECT_EQ(bed_.portResets(), 0);
}

// A stall leaves the device's state known; a transaction error or a silent control transfer leaves
// it unknown.
INSTANTIATE_TEST_SUITE_P(
    Wire, LibusbPassingFaultTest,
    ::testing::Values(PassingFaultCase{"ErrorOnControl", Fault::transactionError, Transfer::control,
                                       UsbStatus::noResponse, true},
                      PassingFaultCase{"ErrorOnBulkIn", Fault::transactionError, Transfer::bulkIn,
                                       UsbStatus::noResponse, true},
                      PassingFaultCase{"StallOnControl", Fault::stall, Transfer::control,
                                       UsbStatus::stall, false},
                      PassingFaultCase{"StallOnBulkIn", Fault::stall, Transfer::bulkIn,
                                       UsbStatus::stall, false},
                      PassingFaultCase{"StallOnBulkOut", Fault::stall, Transfer::bulkOut,
                                       UsbStatus::stall, false},
                      PassingFaultCase{"SilenceOnControl", Fault::silence, Transfer::control,
                                       UsbStatus::noResponse, true},
                      // A bulk transfer without an answer is a nak that the host retries.
                      PassingFaultCase{"SilenceOnBulkIn", Fault::silence, Transfer::bulkIn,
                                       UsbStatus::nak, false}),
    tests::namedBy([](const auto& c) { return c.name; }));

TEST_F(LibusbDeviceTest, ADeviceSilentOnTheWireDoesNotAnswerAgain) {
    // While every URB fails the device does not answer, yet it is not taken for gone: once the
    // wire is sound, answersAgain turns true.
    bed_.failTransfers(EPROTO);
    EXPECT_EQ(statusCommand().status, UsbStatus::noResponse);
    EXPECT_FALSE(device_->answersAgain());
    bed_.failTransfers(0);
    EXPECT_TRUE(device_->answersAgain());
}

TEST_F(LibusbDeviceTest, APortResetReachesTheDeviceOnlyWhenItsStateIsUnknown) {
    // A device whose state is known is not reset, so the bed counts no reset.
    device_->portReset();
    EXPECT_EQ(bed_.portResets(), 0) << "a device that answered everything is left as it is";
    // A transaction error on endpoint 0 leaves the state unknown, so the next port reset reaches
    // the bed and makes the state known again.
    bed_.injectOnce(Fault::transactionError, 0);
    EXPECT_EQ(statusCommand().status, UsbStatus::noResponse);
    device_->portReset();
    EXPECT_EQ(bed_.portResets(), 1);
    EXPECT_FALSE(device_->stateUnknown());
    // With the state known again, a further reset does nothing and the count stays 1.
    device_->portReset();
    EXPECT_EQ(bed_.portResets(), 1);
}

TEST_F(LibusbDeviceTest, ClosingResetsADeviceLeftInAnUnknownStateAndGivesTheInterfaceBack) {
    // A transaction error on the IN endpoint leaves the state unknown while the interface is still
    // claimed, so the kernel driver is not bound.
    bed_.injectOnce(Fault::transactionError, descriptors::kEndpointIn);
    std::vector<std::uint8_t> block(usb::kBulkPacketSize);
    EXPECT_EQ(device_->bulkIn(descriptors::kEndpointIn, block).status, UsbStatus::noResponse);
    EXPECT_FALSE(bed_.kernelDriverBound());
    // Closing resets the device once because its state is unknown and binds the kernel driver to
    // the interface again; the closed device then answers detached.
    device_->close();
    EXPECT_EQ(bed_.portResets(), 1);
    EXPECT_TRUE(bed_.kernelDriverBound());
    EXPECT_EQ(statusCommand().status, UsbStatus::detached);
}

TEST_F(LibusbDeviceTest, ASecondProgramOnTheNodeIsRefusedTheInterface) {
    // Another descriptor of the node, as another process would have: the interface is taken.
    libusb_context* other = nullptr;
    ASSERT_EQ(libusb_init(&other), LIBUSB_SUCCESS);
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(
        other, player::kDefaultIdentity.vid, player::kDefaultIdentity.pid);
    ASSERT_NE(handle, nullptr);
    // The second handle's claim fails with LIBUSB_ERROR_BUSY, and the bed counts the refusal.
    EXPECT_EQ(platform::machine::LibusbDevice::claim(handle), LIBUSB_ERROR_BUSY);
    EXPECT_GE(bed_.claimsRefused(), 1);
    libusb_close(handle);
    libusb_exit(other);
    // The holder goes on undisturbed.
    ASSERT_EQ(statusCommand().status, UsbStatus::ok);
    std::vector<std::uint8_t> block(usb::kBulkPacketSize);
    EXPECT_EQ(device_->bulkIn(descriptors::kEndpointIn, block).status, UsbStatus::ok);
}

TEST_F(LibusbDeviceTest, ADescriptorOfAPulledDeviceStaysDeadAfterItIsPluggedInAgain) {
    // After the player is unplugged and plugged in again, the old handle does not follow it:
    // commands answer detached, the device counts as gone, and answersAgain stays false.
    bed_.unplug();
    bed_.plug(player_, player::kDefaultIdentity.vid, player::kDefaultIdentity.pid);
    EXPECT_EQ(statusCommand().status, UsbStatus::detached);
    EXPECT_TRUE(device_->gone());
    EXPECT_FALSE(device_->answersAgain());
}

}  // namespace
