/*
 * Backs the context's two lookups and hands out the one process-wide context, a function-local
 * static built on its first call.
 */
#include "app/device/transfer_context.h"

#include <algorithm>

namespace device {

bool TransferContext::isBroken(const std::string& name) const {
    return std::find(brokenFiles.begin(), brokenFiles.end(), name) != brokenFiles.end();
}

const DirectoryEntry* TransferContext::listedEntry(int medium, int position) const {
    // Positions are 1-based: position 3 reads entries[medium][2], and 0 or anything past
    // listedCount gives null.
    if (medium < 0 || medium >= kMediumSlots || position < 1 || position > listedCount[medium])
        return nullptr;
    return &entries[medium][static_cast<std::size_t>(position - 1)];
}

TransferContext& processTransferContext() {
    static TransferContext context;
    return context;
}

}  // namespace device
