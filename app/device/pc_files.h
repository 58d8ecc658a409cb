// Files on the PC around the jobs: free names, lengths and names that may become PC files. (A
// job's temporary files are common::TemporaryFolder's.) The files themselves are written through
// common::AtomicFile, so no file ever looks complete that is not, and none is replaced unless the
// user agreed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace device {

// path itself when nothing exists there, otherwise "base (n).ext" with the smallest free n.
std::filesystem::path freeNameFor(const std::filesystem::path& path);

// The size of a PC file, or nothing when it is no regular file (a FIFO, socket or device has no
// size to send) or cannot be opened for reading.
std::optional<std::uint64_t> pcFileLength(const std::string& path);

// A file name that came from the player is usable as a PC file name: not empty, no path
// separator, not "." or "..", no control character.
bool isUsableFileName(const std::string& name);

}  // namespace device
