/*
 * Keeps one process-wide boot routine in an atomic pointer, so it may be set and run on different
 * threads.
 */
#include "platform/kernel/machine_boot.h"

#include <atomic>

namespace platform::kernel {
namespace {

std::atomic<MachineBooter> installedBooter{nullptr};

}  // namespace

void setMachineBooter(MachineBooter booter) {
    installedBooter.store(booter);
}

void bootMachine() {
    if (MachineBooter booter = installedBooter.load())
        booter();
}

}  // namespace platform::kernel
