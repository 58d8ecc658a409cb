// The kernel stand-in's checks on a driver, shown with a small driver in this test whose
// routines break one rule each: the verifier must record every break.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/kernel/irp_block.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wdm.h"

namespace {

using platform::kernel::clearVerifierViolations;
using platform::kernel::verifierViolations;

// Pool messages print this tag back as its four letters, 'Test', which is the text the pool tests
// match.
constexpr ULONG testTag = poolTag('T', 'e', 's', 't');

// Selects which rule misbehavingDispatch breaks on the next request; none and
// pendingCompletedElsewhere break no rule and must leave no record.
enum class Misdeed {
    none,
    completeTwice,
    keepSpinLock,
    leavePending,
    pendingUnmarked,
    markedNotPending,
    pendingCompletedElsewhere,
};

// Read by the dispatch routine on every request, so a test sets it before sending; TearDown puts
// it back to none.
Misdeed misdeed = Misdeed::none;
// The lock that keepSpinLock acquires and never releases; the spin-lock test releases it itself
// after checking the record.
KSPIN_LOCK heldLock = 0;
// Set by leavePending so the test can finish that request with STATUS_CANCELLED after the verifier
// has seen it pending.
IRP* pendingRequest = nullptr;

// The test driver's device-control routine. The status is set to success before the switch, so
// every completion below carries STATUS_SUCCESS. Each misdeed returns from its own case, and none
// falls through to the single completion at the end.
NTSTATUS misbehavingDispatch(DEVICE_OBJECT*, IRP* irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    switch (misdeed) {
        case Misdeed::completeTwice:
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            // The second completion of the same IRP is the break; the first has already signalled
            // the caller, so sendRequest still returns true.
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_SUCCESS;
        case Misdeed::keepSpinLock: {
            KIRQL irql = 0;
            // Acquired and never released: the request completes normally, so the only rule broken
            // is returning with the lock held.
            KeAcquireSpinLock(&heldLock, &irql);
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_SUCCESS;
        }
        case Misdeed::leavePending:
            // Marked pending and stored but never completed, so the completion event stays
            // unsignalled and sendRequest returns false.
            IoMarkIrpPending(irp);
            pendingRequest = irp;
            return STATUS_PENDING;
        case Misdeed::pendingUnmarked:
            // Completed and never marked, yet the return claims STATUS_PENDING.
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_PENDING;
        case Misdeed::markedNotPending:
            // Marked pending, then completed and returned with STATUS_SUCCESS, so the mark and the
            // return disagree.
            IoMarkIrpPending(irp);
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_SUCCESS;
        case Misdeed::pendingCompletedElsewhere: {
            // Well behaved: the request completes on another thread before this routine returns.
            IoMarkIrpPending(irp);
            // join waits for the other thread, so the completion is done before STATUS_PENDING is
            // returned and the zero-timeout wait in sendRequest already finds the event set.
            std::thread([irp] { IoCompleteRequest(irp, IO_NO_INCREMENT); }).join();
            return STATUS_PENDING;
        }
        case Misdeed::none:
            break;
    }
    // The well-behaved path: one completion and a return that matches it.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Each test gets a fresh driver object with misbehavingDispatch as its device-control routine, one
// unnamed device, and an empty list of violations.
class KernelVerifier : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared first so records left by an earlier test can neither satisfy nor spoil this
        // test's checks.
        clearVerifierViolations();
        driver_.MajorFunction[IRP_MJ_DEVICE_CONTROL] = misbehavingDispatch;
        // The driver is registered with the address of its dispatch routine as its image before
        // any device or request refers to it.
        platform::kernel::registerDriverImage(&driver_,
                                              reinterpret_cast<const void*>(&misbehavingDispatch));
        // Zero extension size and no name; a failure here aborts the test before any request is
        // sent.
        ASSERT_EQ(IoCreateDevice(&driver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device_),
                  STATUS_SUCCESS);
    }
    void TearDown() override {
        // A test that deletes the device itself sets device_ to null, so it is not deleted twice.
        if (device_ != nullptr)
            IoDeleteDevice(device_);
        platform::kernel::unregisterDriverImage(&driver_);
        // Reset so that a misdeed cannot carry into the next test, and violations cleared so this
        // test's records go with it.
        misdeed = Misdeed::none;
        clearVerifierViolations();
    }

    // Sends a device-control request to the test device; returns whether it completed.
    bool sendRequest() {
        // The request reports its completion through done_ and status_, the fields that outlive a
        // request left pending.
        IRP* irp = platform::kernel::buildManagerRequest(device_, &done_, &status_);
        // The next stack location is the one the device's driver sees, so this routes the request
        // to MajorFunction[IRP_MJ_DEVICE_CONTROL].
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        IoCallDriver(device_, irp);
        // A zero timeout only tests the event: the result is true only when the request completed
        // before IoCallDriver returned, as in every misdeed but leavePending.
        LONGLONG noWait = 0;
        return KeWaitForSingleObject(&done_, Executive, KernelMode, FALSE, &noWait) ==
               STATUS_SUCCESS;
    }

    // Matches a fragment anywhere in any recorded message, so tests need only its distinctive
    // part; an empty record gives false.
    static bool recorded(const std::string& text) {
        for (const auto& violation : verifierViolations())
            if (violation.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Zero-initialized, so its dispatch table holds nothing until SetUp sets the device-control
    // entry.
    DRIVER_OBJECT driver_{};
    DEVICE_OBJECT* device_ = nullptr;
    // Outlive a request that a test leaves pending.
    KEVENT done_{};
    // Receives the final status of each request that sendRequest builds.
    IO_STATUS_BLOCK status_{};
};

TEST_F(KernelVerifier, AWellBehavedRequestLeavesNoRecord) {
    // A request completed once, with no lock held, passes every check, the unload check included.
    EXPECT_TRUE(sendRequest());
    platform::kernel::checkDriverReleasedEverything(&driver_, "at unload");
    EXPECT_TRUE(verifierViolations().empty());
}

TEST_F(KernelVerifier, PoolNotFreedIsReportedWithItsTag) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, 100, testTag);
    ASSERT_NE(block, nullptr);
    // Outstanding blocks are counted per tag while they are allocated.
    EXPECT_EQ(platform::kernel::outstandingPoolBlocks(testTag), 1u);
    // The phrase passed here ends the message, after the block's size and tag.
    platform::kernel::checkDriverReleasedEverything(&driver_, "at removal");
    EXPECT_TRUE(recorded("pool block of 100 bytes with tag 'Test' not freed at removal"));
    ExFreePool(block);
    EXPECT_EQ(platform::kernel::outstandingPoolBlocks(testTag), 0u);
}

TEST_F(KernelVerifier, FreeingANullBlockIsReported) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, 16, testTag);
    ExFreePool(block);
    // Freeing a real block is silent; only the null free below is recorded.
    EXPECT_TRUE(verifierViolations().empty());
    ExFreePool(nullptr);
    EXPECT_TRUE(recorded("of a null block"));
}

TEST_F(KernelVerifier, FreeingWithAnotherTagIsReportedAndLeavesTheBlock) {
    constexpr ULONG otherTag = poolTag('O', 't', 'h', 'r');
    void* block = ExAllocatePoolWithTag(NonPagedPool, 32, testTag);
    ASSERT_NE(block, nullptr);
    // The wrong tag is recorded once and the free does not happen: the block still counts as
    // outstanding, so it can be freed with its real tag below.
    ExFreePoolWithTag(block, otherTag);
    EXPECT_TRUE(recorded("ExFreePoolWithTag with tag 'Othr' of a block allocated with tag 'Test'"));
    EXPECT_EQ(verifierViolations().size(), 1u);
    EXPECT_EQ(platform::kernel::outstandingPoolBlocks(testTag), 1u);

    // Cleared so the check after the correct free sees that free alone.
    clearVerifierViolations();
    ExFreePoolWithTag(block, testTag);
    EXPECT_TRUE(verifierViolations().empty());
    EXPECT_EQ(platform::kernel::outstandingPoolBlocks(testTag), 0u);
}

TEST_F(KernelVerifier, CompletingARequestTwiceIsReported) {
    misdeed = Misdeed::completeTwice;
    EXPECT_TRUE(sendRequest());
    EXPECT_TRUE(recorded("completed twice"));
}

TEST_F(KernelVerifier, ReturningWithASpinLockHeldIsReported) {
    misdeed = Misdeed::keepSpinLock;
    EXPECT_TRUE(sendRequest());
    EXPECT_TRUE(recorded("returned with a spin lock held"));
    // The first release frees the lock taken inside the dispatch routine; the second finds no
    // holder and is recorded.
    KeReleaseSpinLock(&heldLock, PASSIVE_LEVEL);
    KeReleaseSpinLock(&heldLock, PASSIVE_LEVEL);
    EXPECT_TRUE(recorded("released by a thread that does not hold it"));
}

TEST_F(KernelVerifier, PendingReturnsMustMatchIoMarkIrpPending) {
    struct Case {
        Misdeed misdeed;
        const char* violation;  // nullptr: nothing may be recorded
    };
    constexpr Case cases[] = {
        {Misdeed::none, nullptr},
        {Misdeed::pendingCompletedElsewhere, nullptr},
        {Misdeed::pendingUnmarked, "returned STATUS_PENDING without IoMarkIrpPending"},
        {Misdeed::markedNotPending, "called IoMarkIrpPending but did not return STATUS_PENDING"},
    };
    for (const auto& c : cases) {
        // The trace prints the enum's position, for example 4 for pendingUnmarked, because Misdeed
        // has no names to print.
        SCOPED_TRACE(static_cast<int>(c.misdeed));
        // Cleared for every case because records pile up across the iterations of one test.
        clearVerifierViolations();
        misdeed = c.misdeed;
        // Every case here completes before the dispatch routine returns, including the one
        // completed on another thread.
        EXPECT_TRUE(sendRequest());
        if (c.violation == nullptr) {
            EXPECT_TRUE(verifierViolations().empty());
        } else {
            EXPECT_TRUE(recorded(c.violation));
            // Exactly one record: each misdeed breaks only its own rule.
            EXPECT_EQ(verifierViolations().size(), 1u);
        }
    }
}

TEST_F(KernelVerifier, ARequestLeftPendingIsReportedAtUnloadAndAtDeletion) {
    misdeed = Misdeed::leavePending;
    // The request stays in the driver, so its event is never set.
    EXPECT_FALSE(sendRequest());
    platform::kernel::checkDriverReleasedEverything(&driver_, "at unload");
    EXPECT_TRUE(recorded("request still pending in the driver at unload"));
    IoDeleteDevice(device_);
    // Nulled so TearDown does not delete the device a second time.
    device_ = nullptr;
    EXPECT_TRUE(recorded("request still pending in a device when the device was deleted"));
    // Completed last so the request leaves the driver before the test ends.
    pendingRequest->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(pendingRequest, IO_NO_INCREMENT);
}

TEST_F(KernelVerifier, FreeingAnIrpThatIsInADriverIsReported) {
    misdeed = Misdeed::leavePending;
    // An IRP allocated here counts as the driver's own, as liveIrpCount shows, and leavePending
    // keeps it inside the driver.
    IRP* irp = IoAllocateIrp(device_->StackSize, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    EXPECT_EQ(IoCallDriver(device_, irp), STATUS_PENDING);
    // Freeing it while the driver holds it is recorded and does not happen: the IRP stays live and
    // counted.
    IoFreeIrp(irp);
    EXPECT_TRUE(recorded("IoFreeIrp of a request that is still in a driver"));
    EXPECT_EQ(platform::kernel::liveIrpCount(&driver_), 1u);
    platform::kernel::checkDriverReleasedEverything(&driver_, "at unload");
    EXPECT_TRUE(recorded("IRP allocated by the driver not freed at unload"));
    // Once completed it is out of the driver, so the second free succeeds and brings the count to
    // zero.
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    IoFreeIrp(irp);
    EXPECT_EQ(platform::kernel::liveIrpCount(&driver_), 0u);
}

TEST_F(KernelVerifier, APartialMdlOutsideItsSourceIsReported) {
    std::uint8_t buffer[1024];
    MDL* source = IoAllocateMdl(buffer, 1024, FALSE, FALSE, nullptr);
    MDL* partial = IoAllocateMdl(buffer, 1024, FALSE, FALSE, nullptr);
    // Offset 512 with length 512 ends exactly at the source's 1024 bytes, so nothing is recorded.
    IoBuildPartialMdl(source, partial, buffer + 512, 512);
    EXPECT_EQ(MmGetMdlByteCount(partial), 512u);
    EXPECT_TRUE(verifierViolations().empty());
    // Offset 1000 with length 100 would end at 1100, past 1024: the break is recorded and the
    // partial MDL is cut to the 1024 - 1000 = 24 bytes that remain.
    IoBuildPartialMdl(source, partial, buffer + 1000, 100);
    EXPECT_TRUE(recorded("past the end of the source MDL"));
    EXPECT_EQ(MmGetMdlByteCount(partial), 24u);
    // Both MDLs are still allocated at this point, so the removal check reports an MDL that was
    // not freed.
    platform::kernel::checkDriverReleasedEverything(&driver_, "at removal");
    EXPECT_TRUE(recorded("MDL not freed at removal"));
    IoFreeMdl(partial);
    IoFreeMdl(source);
}

TEST_F(KernelVerifier, CancellingARequestWithASpinLockHeldIsReported) {
    IRP* irp = IoAllocateIrp(device_->StackSize, FALSE);
    ASSERT_NE(irp, nullptr);
    // With no lock held, the cancel returns FALSE and records nothing.
    EXPECT_FALSE(IoCancelIrp(irp));
    EXPECT_TRUE(verifierViolations().empty()) << "no lock held: nothing to report";

    KSPIN_LOCK lock = 0;
    KeInitializeSpinLock(&lock);
    KIRQL irql = 0;
    KeAcquireSpinLock(&lock, &irql);
    // The cancel made under the lock is the one recorded; the lock is released before the check so
    // the test ends with no lock held.
    EXPECT_FALSE(IoCancelIrp(irp));
    KeReleaseSpinLock(&lock, irql);
    EXPECT_TRUE(recorded("IoCancelIrp called with a spin lock held"));
    IoFreeIrp(irp);
}

}  // namespace

namespace {

// Absolute timeouts are moments of system time: one in the past ends the wait at once, one far
// ahead lets the event end it.
TEST(KernelWait, AbsoluteTimeoutsAreMomentsOfSystemTime) {
    // A notification event that nobody sets yet, so the first two waits can end only through their
    // timeouts.
    KEVENT event{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    LONGLONG now = 0;
    // System time in 100-nanosecond units, the unit of every timeout below.
    KeQuerySystemTime(&now);
    // 10,000,000 units make one second, so this moment lies a second in the past and the wait
    // returns STATUS_TIMEOUT at once.
    const LONGLONG past = now - 10'000'000;
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &past), STATUS_TIMEOUT);
    const LONGLONG soon = now + 200'000;  // 20 ms
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &soon), STATUS_TIMEOUT);
    LONGLONG after = 0;
    KeQuerySystemTime(&after);
    // The 20 ms wait lasted at least until that moment of system time.
    EXPECT_GE(after, soon);
    const LONGLONG farAhead = now + 600'000'000;  // a minute
    // The setter may run before or during the wait; a notification event stays set either way, so
    // the wait returns STATUS_SUCCESS long before the minute.
    std::thread setter([&] { KeSetEvent(&event, IO_NO_INCREMENT, FALSE); });
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &farAhead),
              STATUS_SUCCESS);
    setter.join();
}

// The system time counts from 1601: the Unix epoch lies 11644473600 seconds after it.
TEST(KernelWait, SystemTimeCountsFrom1601) {
    LONGLONG now = 0;
    KeQuerySystemTime(&now);
    // Seconds since the Unix epoch from the standard clock, to compare with the kernel's count.
    const auto unixSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // Dividing by 10,000,000 gives seconds since 1601 and removing the offset gives Unix seconds;
    // the two readings may differ by up to two seconds.
    EXPECT_NEAR(static_cast<double>(now / 10'000'000 - 11644473600LL),
                static_cast<double>(unixSeconds), 2.0);
}

}  // namespace
