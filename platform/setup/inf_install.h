// Installing an INF into the Windows directory's inf folder: under a name the system chooses
// ("oem" and a number), with its compiled form beside it (the same name with ".pnf").
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/user/win32_types.h"

// Where the INF's source media lie.
inline constexpr DWORD SPOST_NONE = 0;
inline constexpr DWORD SPOST_PATH = 1;
inline constexpr DWORD SPOST_URL = 2;

// Copy styles.
inline constexpr DWORD SP_COPY_DELETESOURCE = 0x0000001;
inline constexpr DWORD SP_COPY_REPLACEONLY = 0x0000002;
inline constexpr DWORD SP_COPY_NOOVERWRITE = 0x0000008;

// Setup errors: the application bit and the error severity with a code.
inline constexpr DWORD ERROR_WRONG_INF_STYLE = 0xE0000100;

extern "C" {
// Installs the INF as inf\oemN.inf (the lowest free N) with its compiled inf\oemN.pnf and returns
// that full path. An INF already installed with the same content keeps its name: the call then
// succeeds with that name, or fails with ERROR_FILE_EXISTS under SP_COPY_NOOVERWRITE (the name is
// still returned). SP_COPY_REPLACEONLY copies only over an INF already installed; a source that
// is not an INF (no [Version] signature) fails with ERROR_WRONG_INF_STYLE. A destination buffer
// too small fails with ERROR_INSUFFICIENT_BUFFER before anything is copied; requiredSize gets
// the size the path needs with its null, component the file name within the buffer.
BOOL SetupCopyOEMInfA(LPCSTR sourceInfFileName, LPCSTR oemSourceMediaLocation,
                      DWORD oemSourceMediaType, DWORD copyStyle, LPSTR destinationInfFileName,
                      DWORD destinationInfFileNameSize, DWORD* requiredSize,
                      LPSTR* destinationInfFileNameComponent);
}

namespace platform::setup {

struct InstalledInf {
    std::filesystem::path path;
    bool alreadyInstalled = false;
};

// The installed INF with the same content as source; nothing when there is none.
std::optional<std::filesystem::path> installedCopyOf(const std::filesystem::path& source,
                                                     const std::filesystem::path& infDirectory);
// Installs source into infDirectory as SetupCopyOEMInfA does without a copy style (an identical
// INF already there is reused and its compiled form renewed). Throws std::system_error when the
// files cannot be written; nothing partial is left then.
InstalledInf installInf(const std::filesystem::path& source,
                        const std::filesystem::path& infDirectory);

}  // namespace platform::setup
