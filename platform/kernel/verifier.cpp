/*
 * Keeps a driver verifier's books: which loaded driver image owns a code address, each live pool
 * block, IRP and MDL in its own locked list, and the list of recorded violations. Every tracked
 * object carries a TrackedObject header that the allocation routines fill in, charge to the driver
 * whose image contains the caller's address, and link into its list; the free routines check its
 * magic and tag before unlinking it. IRP headers also hold a state moved atomically from idle to
 * inDriver to completing to finished, with reclaimed for a completion routine taking the request
 * back. A driver image has to be registered before its code allocates, or those objects are
 * charged to no driver.
 */
#include "platform/kernel/verifier.h"

#include <dlfcn.h>
#include <link.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <utility>
#include "platform/kernel/spin_mutex.h"

namespace platform::kernel {
namespace {

// A loaded driver's code range. The table is read on every allocation and changed only when a
// driver loads or unloads, so its entries are atomics that readers take without a lock.
struct DriverImage {
    // Stored first on registration and cleared last on unregistration; a free slot has null here.
    std::atomic<DRIVER_OBJECT*> driver{nullptr};
    std::atomic<std::uintptr_t> begin{0};
    // end is stored last on registration and cleared first on unregistration, so a reader scanning
    // without the lock sees an empty range whenever the entry is half written.
    std::atomic<std::uintptr_t> end{0};
};

// When all slots are taken, registerDriverImage records a violation instead of tracking the image.
constexpr std::size_t maximumDriverImages = 16;

// reclaimed: a completion routine stopped the completion and its driver owns the request again.
enum class IrpState : int { idle, inDriver, completing, reclaimed, finished };

// Distinct values in a record's magic that tell a live record from a freed one.
constexpr std::uint32_t liveMagic = 0x4B54524B;
constexpr std::uint32_t deadMagic = 0x44454144;

// A list of live objects of one kind, under its own lock.
struct TrackedList {
    SpinMutex mutex;
    // A sentinel linked to itself: the list is empty when head.next is &head, so insert and remove
    // need no null checks.
    TrackedObject head{&head, &head, nullptr, nullptr, 0, 0, 0, 0};

    void insert(TrackedObject* object) {
        std::lock_guard lock(mutex);
        object->next = head.next;
        object->previous = &head;
        head.next->previous = object;
        head.next = object;
    }
    void remove(TrackedObject* object) {
        std::lock_guard lock(mutex);
        // Only the neighbours are relinked; the removed object's own links stay as they were.
        object->previous->next = object->next;
        object->next->previous = object->previous;
    }
    template <typename Visit>
    void forEach(Visit visit) {
        std::lock_guard lock(mutex);
        for (TrackedObject* object = head.next; object != &head; object = object->next)
            visit(*object);
    }
};

// The state is a plain int in the record, accessed through atomic_ref so that dispatch and
// completion on different threads each see a change whole.
std::atomic_ref<int> stateOf(TrackedObject* record) {
    return std::atomic_ref<int>(record->state);
}

// Pool blocks carry their record in front, padded to keep the block 16-byte aligned.
constexpr std::size_t poolHeaderSize = (sizeof(TrackedObject) + 15) / 16 * 16;

struct Verifier {
    std::mutex violationsMutex;
    std::vector<std::string> violations;
    std::mutex imagesMutex;  // serialises loads and unloads
    std::array<DriverImage, maximumDriverImages> images;
    TrackedList pool;
    TrackedList irps;
    TrackedList mdls;

    // A linear scan of all slots; it returns null when no registered image covers the address, so
    // the object is charged to no driver.
    DRIVER_OBJECT* ownerOf(const void* address) const {
        const auto value = reinterpret_cast<std::uintptr_t>(address);
        for (const auto& image : images)
            if (value >= image.begin.load(std::memory_order_acquire) &&
                value < image.end.load(std::memory_order_acquire))
                return image.driver.load(std::memory_order_acquire);
        return nullptr;
    }
    void record(std::string what) {
        std::lock_guard lock(violationsMutex);
        violations.push_back(std::move(what));
    }
};

Verifier& verifier() {
    static Verifier instance;
    return instance;
}

// Reads the low byte first, the order poolTag packs it in: poolTag('U','S','B','D') reads back as
// "USBD", and an unprintable byte shows as '?'.
std::string tagText(ULONG tag) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text[static_cast<std::size_t>(i)] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

struct ImageRange {
    std::uintptr_t base;
    std::uintptr_t end;
};

// A dl_iterate_phdr callback that measures only the object whose load address equals the dladdr
// base; its end is the highest end of any PT_LOAD segment, and returning 1 stops the iteration.
int findImageEnd(dl_phdr_info* info, std::size_t, void* data) {
    auto* range = static_cast<ImageRange*>(data);
    if (info->dlpi_addr != range->base)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD)
            range->end = std::max<std::uintptr_t>(
                range->end, info->dlpi_addr + header.p_vaddr + header.p_memsz);
    }
    return 1;
}

}  // namespace

std::vector<std::string> verifierViolations() {
    auto& v = verifier();
    std::lock_guard lock(v.violationsMutex);
    // Returns a copy, so callers can inspect it while other threads keep recording.
    return v.violations;
}

void clearVerifierViolations() {
    auto& v = verifier();
    std::lock_guard lock(v.violationsMutex);
    v.violations.clear();
}

void reportViolation(std::string what) {
    verifier().record(std::move(what));
}

// An image that dladdr cannot resolve, or that has no loadable segment, is left unregistered
// without any record.
void registerDriverImage(DRIVER_OBJECT* driver, const void* anyAddressInImage) {
    Dl_info info{};
    if (dladdr(anyAddressInImage, &info) == 0)
        return;
    ImageRange range{reinterpret_cast<std::uintptr_t>(info.dli_fbase), 0};
    dl_iterate_phdr(findImageEnd, &range);
    if (range.end == 0)
        return;
    auto& v = verifier();
    std::lock_guard lock(v.imagesMutex);
    // The first free slot is taken; registering the same driver twice fills two slots.
    for (auto& image : v.images) {
        if (image.driver.load() != nullptr)
            continue;
        image.driver.store(driver);
        image.begin.store(range.base);
        image.end.store(range.end);
        return;
    }
    v.record("too many driver images to account for");
}

void unregisterDriverImage(DRIVER_OBJECT* driver) {
    auto& v = verifier();
    std::lock_guard lock(v.imagesMutex);
    // There is no early return, so every slot held by the driver is cleared, duplicates included.
    for (auto& image : v.images) {
        if (image.driver.load() != driver)
            continue;
        image.end.store(0);
        image.begin.store(0);
        image.driver.store(nullptr);
    }
}

// Counts under the pool list's lock: the number holds for one moment and may change right after.
std::size_t outstandingPoolBlocks(ULONG tag) {
    std::size_t count = 0;
    verifier().pool.forEach([&](const TrackedObject& block) { count += block.tag == tag ? 1 : 0; });
    return count;
}

std::size_t outstandingPoolBlocks(const DRIVER_OBJECT* owner) {
    std::size_t count = 0;
    verifier().pool.forEach(
        [&](const TrackedObject& block) { count += block.owner == owner ? 1 : 0; });
    return count;
}

std::size_t liveIrpCount(const DRIVER_OBJECT* owner) {
    std::size_t count = 0;
    verifier().irps.forEach([&](const TrackedObject& irp) { count += irp.owner == owner ? 1 : 0; });
    return count;
}

namespace {

// A completing request is not counted as pending, since it is on its way back up.
bool pendingIn(TrackedObject& irp) {
    const auto state = static_cast<IrpState>(stateOf(&irp).load());
    return state == IrpState::inDriver || state == IrpState::reclaimed;
}

}  // namespace

// Messages are gathered first and recorded only after each list's lock is released, so no list
// lock is held while the violations mutex is taken. One IRP can yield two messages.
void checkDriverReleasedEverything(const DRIVER_OBJECT* driver, const char* when) {
    auto& v = verifier();
    std::vector<std::string> found;
    v.pool.forEach([&](const TrackedObject& block) {
        if (block.owner == driver)
            found.push_back("pool block of " + std::to_string(block.size) + " bytes with tag '" +
                            tagText(block.tag) + "' not freed " + when);
    });
    v.irps.forEach([&](TrackedObject& irp) {
        if (irp.owner == driver)
            found.push_back(std::string("IRP allocated by the driver not freed ") + when);
        if (irp.device != nullptr && irp.device->DriverObject == driver && pendingIn(irp))
            found.push_back(std::string("request still pending in the driver ") + when);
    });
    v.mdls.forEach([&](const TrackedObject& mdl) {
        if (mdl.owner == driver)
            found.push_back(std::string("MDL not freed ") + when);
    });
    for (auto& violation : found)
        v.record(std::move(violation));
}

// Records a single message, however many requests are pending in the device.
void checkNothingPendingIn(const DEVICE_OBJECT* device, const char* when) {
    auto& v = verifier();
    bool pending = false;
    v.irps.forEach(
        [&](TrackedObject& irp) { pending = pending || (irp.device == device && pendingIn(irp)); });
    if (pending)
        v.record(std::string("request still pending in a device ") + when);
}

// calloc zeroes the header and the block, and a zero size still allocates one byte so each call
// returns a distinct pointer. The caller gets only the bytes after the header.
void* allocateChargedTo(const void* caller, SIZE_T size, ULONG tag) {
    // Each block is its own heap allocation so that the sanitizers see overruns.
    void* memory = std::calloc(1, poolHeaderSize + (size == 0 ? 1 : size));
    if (memory == nullptr)
        return nullptr;
    auto& v = verifier();
    auto* header = static_cast<TrackedObject*>(memory);
    header->owner = v.ownerOf(caller);
    header->size = size;
    header->tag = tag;
    header->magic = liveMagic;
    v.pool.insert(header);
    return static_cast<char*>(memory) + poolHeaderSize;
}

void freeCharged(void* block, const char* what, std::optional<ULONG> expectedTag) {
    if (block == nullptr) {
        reportViolation(std::string(what) + " of a null block");
        return;
    }
    // The header sits poolHeaderSize bytes in front of the block, where allocateChargedTo placed
    // it.
    auto* header = reinterpret_cast<TrackedObject*>(static_cast<char*>(block) - poolHeaderSize);
    if (header->magic != liveMagic) {
        reportViolation(std::string(what) + " of a block that is not allocated (double free?)");
        return;
    }
    if (expectedTag.has_value() && *expectedTag != header->tag) {
        reportViolation(std::string(what) + " with tag '" + tagText(*expectedTag) +
                        "' of a block allocated with tag '" + tagText(header->tag) + "'");
        return;
    }
    header->magic = deadMagic;
    verifier().pool.remove(header);
    std::free(header);
}

namespace tracking {

// A new IRP starts idle, and its owner comes from the caller's address, as for pool.
void irpAllocated(IRP*, TrackedObject* record, const void* caller) {
    auto& v = verifier();
    record->owner = v.ownerOf(caller);
    record->magic = liveMagic;
    record->state = static_cast<int>(IrpState::idle);
    v.irps.insert(record);
}

// Idle, reclaimed and finished requests may be freed; inDriver and completing ones are refused and
// stay in the list.
bool irpFreed(IRP*, TrackedObject* record) {
    auto& v = verifier();
    if (record->magic != liveMagic) {
        v.record("IoFreeIrp of a request that is not allocated");
        return false;
    }
    const auto state = static_cast<IrpState>(stateOf(record).load());
    if (state == IrpState::inDriver || state == IrpState::completing) {
        v.record("IoFreeIrp of a request that is still in a driver");
        return false;
    }
    record->magic = deadMagic;
    v.irps.remove(record);
    return true;
}

// The device is set before the state changes; a request sent again after finishing is recorded but
// is still marked inDriver.
void irpEntered(TrackedObject* record, DEVICE_OBJECT* device) {
    record->device = device;
    if (stateOf(record).exchange(static_cast<int>(IrpState::inDriver)) ==
        static_cast<int>(IrpState::finished))
        verifier().record("a completed request was sent to a driver again");
}

// Completion is allowed only from inDriver or reclaimed. The compare-exchange leaves exactly one
// winner when two completions race; from idle, completing or finished it records a double
// completion.
bool irpCompleting(TrackedObject* record) {
    auto state = stateOf(record);
    for (int expected :
         {static_cast<int>(IrpState::inDriver), static_cast<int>(IrpState::reclaimed)})
        if (state.compare_exchange_strong(expected, static_cast<int>(IrpState::completing)))
            return true;
    verifier().record("a request was completed twice");
    return false;
}

// The completion routine's device owns the request again, so the request counts as pending there
// until it is completed once more.
void irpReclaimed(TrackedObject* record, DEVICE_OBJECT* owner) {
    record->device = owner;
    stateOf(record).store(static_cast<int>(IrpState::reclaimed));
}

// A finished request belongs to no device, so checkNothingPendingIn passes over it.
void irpFinished(TrackedObject* record) {
    record->device = nullptr;
    stateOf(record).store(static_cast<int>(IrpState::finished));
}

void mdlAllocated(TrackedObject* record, const void* caller) {
    auto& v = verifier();
    record->owner = v.ownerOf(caller);
    record->magic = liveMagic;
    v.mdls.insert(record);
}

// Uses the same magic check as pool blocks; a refused MDL stays in the list.
bool mdlFreed(TrackedObject* record) {
    if (record->magic != liveMagic) {
        reportViolation("IoFreeMdl of an MDL that is not allocated");
        return false;
    }
    record->magic = deadMagic;
    verifier().mdls.remove(record);
    return true;
}

}  // namespace tracking
}  // namespace platform::kernel
