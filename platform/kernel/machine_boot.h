// The machine a process runs on is put together above the kernel (platform/machine). A program
// that uses devices hands the kernel its boot routine; the first device access runs it.
#pragma once

namespace platform::kernel {

using MachineBooter = void (*)();

// Sets the routine bootMachine runs; null forgets it.
void setMachineBooter(MachineBooter booter);
// Runs the booter set last (it boots at most once itself); nothing when none is set.
void bootMachine();

}  // namespace platform::kernel
