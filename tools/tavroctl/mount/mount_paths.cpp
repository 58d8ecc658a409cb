/*
 * Turns a slash-separated mount path into a MountPath. partsOf splits the path into its non-empty
 * parts. parseMountPath takes the medium from shownMedium, or else from the first part's folder
 * name. inMedium then sorts out what lies below that medium's folder. decodedNameOf gives a
 * recording's name in the decoded view.
 */
#include "tools/tavroctl/mount/mount_paths.h"

#include <array>
#include <vector>

#include "app/device/records.h"

namespace tavroctl::mount {
namespace {

constexpr std::array<const char*, device::kMediumSlots> kFolderNames{"", "Flash", "SMC", "MMC"};

// Empty parts are dropped, so "/Flash//decoded/" gives {"Flash", "decoded"} and leading, trailing
// or doubled slashes make no difference.
std::vector<std::string> partsOf(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < path.size()) {
        const auto slash = path.find('/', at);
        const auto end = slash == std::string::npos ? path.size() : slash;
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// A path below one medium's folder.
std::optional<MountPath> inMedium(int medium, const std::vector<std::string>& parts,
                                  std::size_t from) {
    using Kind = MountPath::Kind;
    // from never passes parts.size(), so depth cannot wrap: callers pass 0, or pass 1 only after
    // parts[0] matched a folder name.
    const std::size_t depth = parts.size() - from;
    if (depth == 0)
        return MountPath{Kind::mediumFolder, medium, {}};
    // A part named exactly like kDecodedFolder always means the decoded view, so a player file of
    // that name is never reached as a file.
    if (parts[from] == kDecodedFolder) {
        if (depth == 1)
            return MountPath{Kind::decodedFolder, medium, {}};
        if (depth == 2)
            return MountPath{Kind::decodedFile, medium, parts[from + 1]};
        return std::nullopt;
    }
    if (depth == 1)
        return MountPath{Kind::file, medium, parts[from]};
    // Anything two or more levels deep outside the decoded view, such as Flash/a/b, cannot exist.
    return std::nullopt;
}

}  // namespace

const char* mediumFolderName(int medium) {
    // A value that isMedium rejects gives "", which never equals a split part because partsOf
    // keeps no empty parts.
    return device::isMedium(medium) ? kFolderNames[static_cast<std::size_t>(medium)] : "";
}

std::optional<MountPath> parseMountPath(const std::string& path, std::optional<int> shownMedium) {
    const auto parts = partsOf(path);
    if (shownMedium)
        return inMedium(*shownMedium, parts, 0);
    // "" or "/" has no parts and is the root that lists the media folders.
    if (parts.empty())
        return MountPath{};
    // A first part that names no medium's folder, such as "Other/x", falls through to nothing.
    for (int medium = device::kFlash; medium <= device::kMmc; ++medium)
        if (parts[0] == mediumFolderName(medium))
            return inMedium(medium, parts, 1);
    return std::nullopt;
}

std::optional<std::string> decodedNameOf(const std::string& recordingName) {
    const std::string extension = device::extensionOf(recordingName);
    if (extension != "rec" && extension != "REC")
        return std::nullopt;
    // Cuts the three extension letters but keeps the dot: "talk.REC" gives "talk." plus "wav".
    return recordingName.substr(0, recordingName.size() - 3) + "wav";
}

}  // namespace tavroctl::mount
