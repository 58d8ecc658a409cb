// Where a path of the mount leads: the media folders (or one medium's files at the top), each
// with its files and a read-only decoded/ view of its recordings as WAV files.
#pragma once

#include <optional>
#include <string>

namespace tavroctl::mount {

inline constexpr const char* kDecodedFolder = "decoded";

struct MountPath {
    enum class Kind { root, mediumFolder, decodedFolder, file, decodedFile };
    Kind kind = Kind::root;
    int medium = 0;
    std::string name;  // a file's name
};

// The folder name of a medium: "Flash", "SMC", "MMC".
const char* mediumFolderName(int medium);

// Parses a path of the mount. shownMedium is the medium at the top, or nothing when every
// medium has a folder. Nothing for a path that cannot exist.
std::optional<MountPath> parseMountPath(const std::string& path, std::optional<int> shownMedium);

// The decoded view's name for a recording ("talk.rec" -> "talk.wav"); nothing for a file that is
// no recording.
std::optional<std::string> decodedNameOf(const std::string& recordingName);

}  // namespace tavroctl::mount
