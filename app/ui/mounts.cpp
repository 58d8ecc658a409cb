/*
 * Finds the PC's browsable mount points in a /proc/self/mounts-style table and the user's desktop
 * folder. Each table line is split into source, mount point and type; the mount point is
 * unescaped, then isBrowsable decides from the type, the tree it lies in and whether it is a
 * directory.
 */
#include "app/ui/mounts.h"

#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace ui {
namespace {

// Mount types that count as disks; a mount of any other type is never listed, apart from the root.
constexpr std::array<std::string_view, 16> kDiskFileSystems{
    "ext2",  "ext3",    "ext4",    "xfs", "btrfs", "vfat",    "exfat", "ntfs",
    "ntfs3", "fuseblk", "iso9660", "udf", "f2fs",  "hfsplus", "msdos", "jfs"};

constexpr std::array<std::string_view, 8> kSystemTrees{"/proc", "/sys",  "/dev",  "/run",
                                                       "/etc",  "/boot", "/snap", "/var/lib"};
// Media under these trees are kept even though /run is a system tree.
constexpr std::array<std::string_view, 2> kRemovableTrees{"/run/media", "/media"};

bool under(std::string_view path, std::string_view tree) {
    // Matches only at a path boundary: "/media" covers "/media" and "/media/usb" but not
    // "/mediaX".
    return path == tree ||
           (path.starts_with(tree) && path.size() > tree.size() && path[tree.size()] == '/');
}

// /proc/self/mounts writes a space in a path as \040.
std::string unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash needs three octal digits after it to be decoded: "\040" gives 0*64 + 4*8 + 0
        // = 32, a space. Anything else is copied unchanged.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(),
                            [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                         (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool isBrowsable(const std::string& mountPoint, std::string_view type) {
    if (mountPoint == "/")
        return true;
    // The type test runs first, so a system tree is only checked for disk types.
    if (std::find(kDiskFileSystems.begin(), kDiskFileSystems.end(), type) == kDiskFileSystems.end())
        return false;
    const bool removable = std::any_of(kRemovableTrees.begin(), kRemovableTrees.end(),
                                       [&](auto tree) { return under(mountPoint, tree); });
    if (!removable && std::any_of(kSystemTrees.begin(), kSystemTrees.end(),
                                  [&](auto tree) { return under(mountPoint, tree); }))
        return false;
    std::error_code error;
    // A mount point that is not a directory, such as a bind-mounted file, is dropped; an error
    // also counts as not a directory.
    return std::filesystem::is_directory(mountPoint, error);
}

}  // namespace

std::vector<std::string> browsableMounts(std::istream& mountTable) {
    // The root always comes first, whatever the table holds.
    std::vector<std::string> mounts{"/"};
    std::string line;
    while (std::getline(mountTable, line)) {
        std::istringstream fields(line);
        std::string source, point, type;
        // Lines with fewer than three fields are skipped.
        if (!(fields >> source >> point >> type))
            continue;
        point = unescape(point);
        // The root is already in the list, so a later root entry is skipped.
        if (point == "/" || !isBrowsable(point, type))
            continue;
        std::string withSlash = point + "/";
        // A point mounted twice appears only once, at its first position.
        if (std::find(mounts.begin(), mounts.end(), withSlash) == mounts.end())
            mounts.push_back(std::move(withSlash));
    }
    return mounts;
}

std::vector<std::string> browsableMounts() {
    std::ifstream table("/proc/self/mounts");
    return browsableMounts(table);
}

std::string desktopFolder() {
    std::error_code error;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && std::filesystem::is_directory(desktop.toStdString(), error))
        return desktop.toStdString();
    // If the desktop location is empty or not a directory, the home location is used.
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString();
}

}  // namespace ui
