// Pool with tags and memory descriptor lists, charged to the driver whose code asked for them.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/verifier.h"
#include "platform/kernel/wdm.h"

using namespace platform::kernel;

// The pool type is ignored. The caller's return address charges the block to the driver whose code
// asked for it.
PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T size, ULONG tag) {
    return allocateChargedTo(__builtin_return_address(0), size, tag);
}

void ExFreePool(PVOID block) {
    freeCharged(block, "ExFreePool");
}

void ExFreePoolWithTag(PVOID block, ULONG tag) {
    freeCharged(block, "ExFreePoolWithTag", tag);
}

namespace {

// The tracking header sits directly before the MDL, and callers only ever see &mdl.
struct MdlBlock {
    TrackedObject tracking;
    MDL mdl;
};

MdlBlock* blockOf(MDL* mdl) {
    // Steps back from the MDL to its enclosing block by the member's offset; this is valid only
    // for MDLs from IoAllocateMdl.
    return reinterpret_cast<MdlBlock*>(reinterpret_cast<char*>(mdl) - offsetof(MdlBlock, mdl));
}

}  // namespace

MDL* IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN, BOOLEAN, IRP* irp) {
    // calloc zeroes the block, so MdlFlags and the remaining fields start at 0.
    auto* block = static_cast<MdlBlock*>(std::calloc(1, sizeof(MdlBlock)));
    if (block == nullptr)
        return nullptr;
    MDL* mdl = &block->mdl;
    mdl->StartVa = virtualAddress;
    mdl->ByteCount = length;
    mdl->MappedSystemVa = virtualAddress;
    tracking::mdlAllocated(&block->tracking, __builtin_return_address(0));
    // The MDL is attached only to an IRP that has none yet; otherwise it is not chained on.
    if (irp != nullptr && irp->MdlAddress == nullptr)
        irp->MdlAddress = mdl;
    return mdl;
}

void IoFreeMdl(MDL* mdl) {
    // The block is freed only when tracking reports a valid release.
    if (mdl != nullptr && tracking::mdlFreed(&blockOf(mdl)->tracking))
        std::free(blockOf(mdl));
}

void IoBuildPartialMdl(MDL* source, MDL* target, PVOID virtualAddress, ULONG length) {
    auto* const base = static_cast<std::uint8_t*>(source->StartVa);
    auto* const start = static_cast<std::uint8_t*>(virtualAddress);
    // Example: with a 100-byte source, a start at offset 40 with length 0 takes the remaining 60
    // bytes, and length 80 is reported and clamped to 60. A start exactly at the end gives 0
    // bytes.
    if (start < base || start > base + source->ByteCount) {
        reportViolation("IoBuildPartialMdl outside the source MDL");
        target->ByteCount = 0;
        return;
    }
    const auto available = static_cast<ULONG>(base + source->ByteCount - start);
    if (length == 0)
        length = available;
    if (length > available) {
        reportViolation("IoBuildPartialMdl past the end of the source MDL");
        length = available;
    }
    target->StartVa = start;
    target->MappedSystemVa = start;
    target->ByteCount = length;
    target->MdlFlags |= MDL_PARTIAL;
}
