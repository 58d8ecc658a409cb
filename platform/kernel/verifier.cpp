#include "platform/kernel/verifier.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace platform::kernel {
namespace {

struct DriverImage {
    DRIVER_OBJECT* driver;
    std::uintptr_t begin;
    std::uintptr_t end;
};

struct PoolBlock {
    SIZE_T size;
    ULONG tag;
    DRIVER_OBJECT* owner;
};

// reclaimed: a completion routine stopped the completion and its driver owns the request again.
enum class IrpState { idle, inDriver, completing, reclaimed, finished };

struct IrpRecord {
    DRIVER_OBJECT* owner;
    DEVICE_OBJECT* device;  // where the request is, while it is in a driver
    IrpState state;
};

struct Verifier {
    std::mutex mutex;
    std::vector<std::string> violations;
    std::vector<DriverImage> images;
    std::unordered_map<void*, PoolBlock> pool;
    std::unordered_map<IRP*, IrpRecord> irps;
    std::unordered_map<MDL*, DRIVER_OBJECT*> mdls;

    DRIVER_OBJECT* ownerOf(const void* address) const {
        const auto value = reinterpret_cast<std::uintptr_t>(address);
        for (const auto& image : images)
            if (value >= image.begin && value < image.end)
                return image.driver;
        return nullptr;
    }
    void record(std::string what) { violations.push_back(std::move(what)); }
};

Verifier& verifier() {
    static Verifier instance;
    return instance;
}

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
    std::lock_guard lock(v.mutex);
    return v.violations;
}

void clearVerifierViolations() {
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    v.violations.clear();
}

void reportViolation(std::string what) {
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    v.record(std::move(what));
}

void registerDriverImage(DRIVER_OBJECT* driver, const void* anyAddressInImage) {
    Dl_info info{};
    if (dladdr(anyAddressInImage, &info) == 0)
        return;
    ImageRange range{reinterpret_cast<std::uintptr_t>(info.dli_fbase), 0};
    dl_iterate_phdr(findImageEnd, &range);
    if (range.end == 0)
        return;
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    v.images.push_back({driver, range.base, range.end});
}

void unregisterDriverImage(DRIVER_OBJECT* driver) {
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    std::erase_if(v.images, [driver](const DriverImage& image) { return image.driver == driver; });
}

DRIVER_OBJECT* driverOwningAddress(const void* address) {
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    return v.ownerOf(address);
}

std::size_t outstandingPoolBlocks(ULONG tag) {
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    std::size_t count = 0;
    for (const auto& [block, info] : v.pool)
        count += info.tag == tag ? 1 : 0;
    return count;
}

std::size_t outstandingPoolBlocks(const DRIVER_OBJECT* owner) {
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    std::size_t count = 0;
    for (const auto& [block, info] : v.pool)
        count += info.owner == owner ? 1 : 0;
    return count;
}

std::size_t liveIrpCount(const DRIVER_OBJECT* owner) {
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    std::size_t count = 0;
    for (const auto& [irp, record] : v.irps)
        count += record.owner == owner ? 1 : 0;
    return count;
}

void checkDriverReleasedEverything(const DRIVER_OBJECT* driver, const char* when) {
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    for (const auto& [block, info] : v.pool)
        if (info.owner == driver)
            v.record("pool block of " + std::to_string(info.size) + " bytes with tag '" +
                     tagText(info.tag) + "' not freed " + when);
    for (const auto& [irp, record] : v.irps) {
        if (record.owner == driver)
            v.record(std::string("IRP allocated by the driver not freed ") + when);
        if (record.device != nullptr && record.device->DriverObject == driver &&
            (record.state == IrpState::inDriver || record.state == IrpState::reclaimed))
            v.record(std::string("request still pending in the driver ") + when);
    }
    for (const auto& [mdl, owner] : v.mdls)
        if (owner == driver)
            v.record(std::string("MDL not freed ") + when);
}

void checkNothingPendingIn(const DEVICE_OBJECT* device, const char* when) {
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    for (const auto& [irp, record] : v.irps)
        if (record.device == device && record.state == IrpState::inDriver)
            v.record(std::string("request still pending in a device ") + when);
}

void* allocateChargedTo(const void* caller, SIZE_T size, ULONG tag) {
    // Each block is its own heap allocation so that the sanitizers see overruns.
    void* block = std::calloc(1, size == 0 ? 1 : size);
    if (block == nullptr)
        return nullptr;
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    v.pool.emplace(block, PoolBlock{size, tag, v.ownerOf(caller)});
    return block;
}

void freeCharged(void* block, const char* what) {
    if (block == nullptr) {
        reportViolation(std::string(what) + " of a null block");
        return;
    }
    {
        auto& v = verifier();
        std::lock_guard lock(v.mutex);
        if (v.pool.erase(block) == 0) {
            v.record(std::string(what) + " of a block that is not allocated (double free?)");
            return;
        }
    }
    std::free(block);
}

namespace tracking {

void irpAllocated(IRP* irp, const void* caller) {
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    v.irps[irp] = IrpRecord{v.ownerOf(caller), nullptr, IrpState::idle};
}

bool irpFreed(IRP* irp) {
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    const auto found = v.irps.find(irp);
    if (found == v.irps.end()) {
        v.record("IoFreeIrp of a request that is not allocated");
        return false;
    }
    if (found->second.state == IrpState::inDriver || found->second.state == IrpState::completing) {
        v.record("IoFreeIrp of a request that is still in a driver");
        return false;
    }
    v.irps.erase(found);
    return true;
}

void irpEntered(IRP* irp, DEVICE_OBJECT* device) {
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    auto& record = v.irps[irp];
    if (record.state == IrpState::finished)
        v.record("a completed request was sent to a driver again");
    record.device = device;
    record.state = IrpState::inDriver;
}

bool irpCompleting(IRP* irp) {
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    const auto found = v.irps.find(irp);
    if (found == v.irps.end()) {
        v.record("IoCompleteRequest of a request that is not allocated");
        return false;
    }
    if (found->second.state != IrpState::inDriver && found->second.state != IrpState::reclaimed) {
        v.record("a request was completed twice");
        return false;
    }
    found->second.state = IrpState::completing;
    return true;
}

void irpReclaimed(IRP* irp, DEVICE_OBJECT* owner) {
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    auto& record = v.irps[irp];
    record.state = IrpState::reclaimed;
    record.device = owner;
}

void irpFinished(IRP* irp) {
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    auto& record = v.irps[irp];
    record.state = IrpState::finished;
    record.device = nullptr;
}

void mdlAllocated(MDL* mdl, const void* caller) {
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    v.mdls[mdl] = v.ownerOf(caller);
}

bool mdlFreed(MDL* mdl) {
    auto& v = verifier();
    std::lock_guard lock(v.mutex);
    if (v.mdls.erase(mdl) == 0) {
        v.record("IoFreeMdl of an MDL that is not allocated");
        return false;
    }
    return true;
}

}  // namespace tracking
}  // namespace platform::kernel
