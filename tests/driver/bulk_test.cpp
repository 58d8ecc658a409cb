// Bulk pipes: opening by name, reads and writes split into 512-byte pieces, limits, and
// transfers cut short by a query-stop, a cancellation or a surprise removal.
#include <future>

#include "tests/driver/velloc_fixture.h"

namespace tests {
namespace {

using platform::kernel::io::OpenFile;

// The length asked for is the buffer's size.
NTSTATUS readInto(OpenFile* file, std::vector<std::uint8_t>& buffer, std::uint32_t* transferred) {
    return platform::kernel::io::read(file, buffer, transferred);
}

class BulkTest : public VellocTest {
protected:
    // Every bulk test starts with the device plugged in; a failed plug-in stops the test in SetUp.
    void SetUp() override {
        VellocTest::SetUp();
        ASSERT_EQ(plugIn(makeDevice()), STATUS_SUCCESS);
    }
};

struct SplitCase {
    const char* name;
    bool read;
    std::uint32_t length;
    std::vector<std::size_t> pieces;  // as the device saw them, in order
};

std::vector<std::size_t> repeated(std::size_t count, std::size_t size) {
    return std::vector<std::size_t>(count, size);
}

class Splits : public BulkTest, public ::testing::WithParamInterface<SplitCase> {};

// PIPE00 reads from the IN endpoint and PIPE01 writes to the OUT endpoint.
TEST_P(Splits, MoveEveryByteInPiecesOfAtMost512) {
    const auto& param = GetParam();
    const auto data = patternBytes(param.length, param.length);
    auto pipe = open(param.read ? "\\PIPE00" : "\\PIPE01");
    ASSERT_NE(pipe.get(), nullptr);
    std::uint32_t transferred = 0;
    if (param.read) {
        device_->setInData(data);
        std::vector<std::uint8_t> buffer(param.length);
        ASSERT_EQ(readInto(pipe.get(), buffer, &transferred), STATUS_SUCCESS);
        EXPECT_EQ(buffer, data);
    } else {
        ASSERT_EQ(platform::kernel::io::write(pipe.get(), data, &transferred), STATUS_SUCCESS);
        EXPECT_EQ(device_->outData(), data);
    }
    // The whole length is reported even when it took many pieces.
    EXPECT_EQ(transferred, param.length);
    std::vector<std::size_t> sizes;
    for (const auto& call : device_->bulkCalls()) {
        EXPECT_EQ(call.endpoint, param.read ? kEndpointIn : kEndpointOut);
        sizes.push_back(call.length);
    }
    EXPECT_EQ(sizes, param.pieces);
    // After completion, no staged pieces or staging request remain on the extension.
    EXPECT_EQ(extension()->stagedPieces, nullptr);
    EXPECT_EQ(extension()->stagedTransferRequest, nullptr);
}

// Pieces are 512 bytes with any remainder last: 1000 gives 512 + 488, 513 gives 512 + 1, and 65536
// gives 128 full pieces.
INSTANTIATE_TEST_SUITE_P(Lengths, Splits,
                         ::testing::Values(SplitCase{"Write65536", false, 65536,
                                                     repeated(128, 512)},
                                           SplitCase{"Read34816", true, 34816, repeated(68, 512)},
                                           SplitCase{"Write1000", false, 1000, {512, 488}},
                                           SplitCase{"Read512", true, 512, {512}},
                                           SplitCase{"Read513", true, 513, {512, 1}},
                                           SplitCase{"Write1", false, 1, {1}}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The device holds only 1500 bytes for a 4096-byte read, which arrive as 512 + 512 + 476. The
// short last piece ends the transfer with success and the count actually moved.
TEST_F(BulkTest, AShortReplyReportsTheBytesMoved) {
    device_->setInData(patternBytes(1500, 7));
    auto pipe = open("\\PIPE00");
    std::vector<std::uint8_t> buffer(4096);
    std::uint32_t transferred = 0;
    EXPECT_EQ(readInto(pipe.get(), buffer, &transferred), STATUS_SUCCESS);
    EXPECT_EQ(transferred, 1500u);
}

// 65536 bytes is accepted in the Splits cases, so 65537 is the first refused length. The refusal
// comes before any bus call and reports zero bytes.
TEST_F(BulkTest, ReadsAndWritesAbove65536BytesAreRefused) {
    auto pipe = open("\\PIPE00");
    std::vector<std::uint8_t> buffer(65537);
    std::uint32_t transferred = 0;
    EXPECT_EQ(readInto(pipe.get(), buffer, &transferred), STATUS_INVALID_PARAMETER);
    auto out = open("\\PIPE01");
    EXPECT_EQ(platform::kernel::io::write(out.get(), buffer, &transferred),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(transferred, 0u);
    EXPECT_TRUE(device_->bulkCalls().empty());
}

struct OpenCase {
    const char* name;
    const char* suffix;
    NTSTATUS expected;
    long pipe;  // the pipe the handle refers to, -1 for none
};

class OpenByName : public BulkTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenByName, TakesThePipeFromTheLastDigits) {
    const auto& param = GetParam();
    // Preset to a failure, so a call that never sets it cannot pass a success check.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto handle = open(param.suffix, &status);
    EXPECT_EQ(status, param.expected);
    const ULONG expectedOpen = param.pipe >= 0 ? 1 : 0;
    EXPECT_EQ(extension()->openPipeCount, expectedOpen);
    if (param.pipe >= 0) {
        EXPECT_EQ(extension()->pipeOpenFlags[param.pipe], 1);
    }
}

// The last run of digits picks the pipe, so \P1PE2 opens pipe 2. Pipe 10, no digits, or a number
// too large all fail with STATUS_INSUFFICIENT_RESOURCES. An empty name opens the device itself
// with no pipe counted.
INSTANTIATE_TEST_SUITE_P(
    Names, OpenByName,
    ::testing::Values(OpenCase{"Pipe00", "\\PIPE00", STATUS_SUCCESS, 0},
                      OpenCase{"Pipe01", "\\PIPE01", STATUS_SUCCESS, 1},
                      OpenCase{"Pipe02", "\\PIPE02", STATUS_SUCCESS, 2},
                      OpenCase{"LastRunOfDigits", "\\P1PE2", STATUS_SUCCESS, 2},
                      OpenCase{"Pipe10", "\\PIPE10", STATUS_INSUFFICIENT_RESOURCES, -1},
                      OpenCase{"NoDigits", "\\PIPE", STATUS_INSUFFICIENT_RESOURCES, -1},
                      OpenCase{"HugeNumber", "\\PIPE99999999999999999999",
                               STATUS_INSUFFICIENT_RESOURCES, -1},
                      OpenCase{"DeviceItself", "", STATUS_SUCCESS, -1}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Pins the count as the driver keeps it: two opens add two and two closes take back one, while the
// pipe's open flag returns to zero.
TEST_F(BulkTest, TwoHandlesOfOnePipeLeaveTheOpenCountOneHigher) {
    const ULONG before = extension()->openPipeCount;
    auto first = open("\\PIPE00");
    auto second = open("\\PIPE00");
    EXPECT_EQ(extension()->openPipeCount, before + 2);
    first.close();
    second.close();
    EXPECT_EQ(extension()->openPipeCount, before + 1);
    EXPECT_EQ(extension()->pipeOpenFlags[0], 0);
}

// A staged read that the device holds back after holdBytes, running on its own thread.
class HeldRead {
public:
    // The data and the hold point are set before the read starts, so the read meets them from its
    // first piece.
    HeldRead(FakeUsbDevice& device, OpenFile* pipe, std::size_t holdBytes, std::uint32_t length)
        : buffer_(length) {
        device.setInData(patternBytes(length, 3));
        device.holdInAfter(holdBytes);
        // The read runs on its own thread, so the test can act while the device holds it back.
        result_ = std::async(std::launch::async,
                             [this, pipe] { return readInto(pipe, buffer_, &transferred_); });
    }
    // get may be called only once; it blocks until the read returns.
    NTSTATUS wait() { return result_.get(); }
    // Meaningful only after wait, once the read thread has finished writing it.
    std::uint32_t transferred() const { return transferred_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::uint32_t transferred_ = 0;
    // Declared last so it is destroyed first. A future from std::async waits for its task in its
    // destructor, so the thread ends before buffer_ and transferred_ go.
    std::future<NTSTATUS> result_;
};

TEST_F(BulkTest, QueryStopDuringAStagedTransferFails) {
    auto pipe = open("\\PIPE00");
    HeldRead read(*device_, pipe.get(), 1024, 8192);
    // One NAK shows the device holding the transfer at 1024 bytes before the query-stop is sent.
    ASSERT_TRUE(device_->waitForNaks(1));
    EXPECT_EQ(platform::kernel::sendPnpRequest(deviceName, IRP_MN_QUERY_STOP_DEVICE),
              STATUS_UNSUCCESSFUL);
    // A refused query-stop leaves no stop request recorded.
    EXPECT_EQ(extension()->stopRequested, FALSE);
    device_->releaseIn();
    EXPECT_EQ(read.wait(), STATUS_SUCCESS);
    EXPECT_EQ(read.transferred(), 8192u);
    // With nothing staged, the same query-stop succeeds, and the cancel returns the stack to
    // running.
    EXPECT_EQ(platform::kernel::sendPnpRequest(deviceName, IRP_MN_QUERY_STOP_DEVICE),
              STATUS_SUCCESS);
    EXPECT_EQ(platform::kernel::sendPnpRequest(deviceName, IRP_MN_CANCEL_STOP_DEVICE),
              STATUS_SUCCESS);
}

TEST_F(BulkTest, CancelEndsAStagedTransferWithTheBytesMovedSoFar) {
    auto pipe = open("\\PIPE00");
    auto other = open("");
    // 65536 bytes make 128 pieces; the device takes 10 and holds back the rest.
    HeldRead read(*device_, pipe.get(), 10 * 512, 65536);
    // Every piece is down once the count holds the device's own reference and 118 pieces; the
    // bus retries the held piece, and each NAK is a moment to look again.
    for (int naks = 1; extension()->outstandingRequests != 1 + 118; ++naks)
        ASSERT_TRUE(device_->waitForNaks(naks));
    std::uint32_t returned = 0;
    const NTSTATUS cancelled = platform::kernel::io::control(
        other.get(), velloc::ioctlCancelTransfer, nullptr, 0, nullptr, 0, &returned);
    // The ioctl's status is the number of pieces cancelled, 128 - 10 = 118. It is sent on the
    // device handle, not the pipe.
    EXPECT_EQ(cancelled, 128 - 10);
    EXPECT_EQ(read.wait(), STATUS_SUCCESS);
    // The read still succeeds, reporting the 10 pieces that moved.
    EXPECT_EQ(read.transferred(), 10u * 512);
    EXPECT_EQ(extension()->stagedPieces, nullptr);
}

TEST_F(BulkTest, SurpriseRemovalMidTransferCancelsAbortsAndRefusesLaterRequests) {
    auto pipe = open("\\PIPE00");
    auto out = open("\\PIPE01");
    // The device holds back the transfer after 6 of the 128 pieces.
    HeldRead read(*device_, pipe.get(), 6 * 512, 65536);
    ASSERT_TRUE(device_->waitForNaks(1));
    platform::kernel::unplugUsbDevice(deviceName);
    EXPECT_EQ(read.wait(), STATUS_SUCCESS);
    // The interrupted read ends with success and the 3072 bytes already moved.
    EXPECT_EQ(read.transferred(), 6u * 512);
    // The stack stays until the handles are closed; the driver refuses everything but close.
    std::vector<std::uint8_t> buffer(512);
    std::uint32_t transferred = 0;
    EXPECT_EQ(readInto(pipe.get(), buffer, &transferred), STATUS_DELETE_PENDING);
    EXPECT_EQ(platform::kernel::io::write(out.get(), buffer, &transferred), STATUS_DELETE_PENDING);
    std::uint32_t returned = 0;
    EXPECT_EQ(platform::kernel::io::control(pipe.get(), velloc::ioctlAbortPipes, nullptr, 0,
                                            nullptr, 0, &returned),
              STATUS_DELETE_PENDING);
    NTSTATUS status = STATUS_SUCCESS;
    auto late = open("\\PIPE00", &status);
    // A late open may fail either as a name no longer found or as a pending delete; both are
    // accepted.
    EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND == status ? status : STATUS_DELETE_PENDING);
    pipe.close();
    out.close();
    // Closing the last handles lets the stack go.
    EXPECT_TRUE(platform::kernel::attachedDeviceNames().empty());
}

TEST_F(BulkTest, SurpriseRemovalAbortsTheOpenPipes) {
    auto pipe = open("\\PIPE00");
    auto out = open("\\PIPE01");
    // The pointer stays usable after the unplug because the open handles keep the device object.
    // The unplug must drop both pipes from the count and mark the device removed.
    velloc::DeviceExtension* before = extension();
    ASSERT_EQ(before->openPipeCount, 2u);
    platform::kernel::unplugUsbDevice(deviceName);
    // The device object lives until the handles close.
    EXPECT_EQ(before->openPipeCount, 0u);
    EXPECT_EQ(before->deviceRemoved, TRUE);
}

}  // namespace
}  // namespace tests
