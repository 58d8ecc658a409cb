/*
 * Manages the emulated players' folders under the system root's usb folder: it checks names, lists
 * the plugged-in players, and creates and removes folders through hidden staging names renamed in
 * one step; card changes go to the player library's card functions. A player's in-use file carries
 * an exclusive flock that a PlayerHold keeps for as long as it lives, with the holder's process id
 * written inside, and playerHolder reads that id back.
 */
#include "platform/machine/player_folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "platform/machine/player_settings.h"

namespace fs = std::filesystem;

namespace platform::machine {

using player::FolderError;
using player::Medium;

namespace {

// Names starting with "." are refused because such names are the ones attachedPlayers skips and
// the ones the staging and removal folders use; "my-player.1" passes, while ".x" and any name over
// 64 characters fail.
bool isValidPlayerName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name.front() == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

fs::path playerFolderFor(const fs::path& systemRoot, const std::string& name) {
    if (!isValidPlayerName(name))
        throw FolderError("invalid player name \"" + name +
                          "\" (letters, digits, '-', '_' and '.', not starting with '.')");
    return playersFolder(systemRoot) / name;
}

}  // namespace

fs::path playersFolder(const fs::path& systemRoot) {
    return systemRoot / "usb";
}

fs::path existingPlayerFolder(const fs::path& systemRoot, const std::string& name) {
    fs::path folder = playerFolderFor(systemRoot, name);
    if (!loadPlayerSettings(folder))
        throw FolderError("no player named \"" + name + "\"");
    return folder;
}

std::vector<AttachedPlayer> attachedPlayers(const fs::path& systemRoot) {
    std::vector<AttachedPlayer> players;
    std::error_code error;
    // A missing or unreadable usb folder gives an empty list, and entries whose type cannot be
    // read are skipped.
    for (const auto& item : fs::directory_iterator(playersFolder(systemRoot), error)) {
        std::string name = item.path().filename().string();
        if (name.starts_with(".") || !item.is_directory(error))
            continue;
        auto settings = loadPlayerSettings(item.path());
        if (!settings || !isPluggedIn(item.path()))
            continue;
        players.push_back({name, settings->identity, item.path()});
    }
    // Sorted by name because directory order is unspecified.
    std::sort(players.begin(), players.end(),
              [](const AttachedPlayer& a, const AttachedPlayer& b) { return a.name < b.name; });
    return players;
}

// The flock belongs to this descriptor and lasts until the hold closes it; LOCK_NB makes a second
// taker fail at once, even in this process, since each open has its own open file description. The
// pid is written only after the lock is won, and the file is truncated first so that a longer old
// pid leaves no digits behind.
std::optional<PlayerHold> PlayerHold::take(const fs::path& folder) {
    const int descriptor =
        ::open((folder / kInUseFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return std::nullopt;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return std::nullopt;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(descriptor, 0) != 0 ||
        ::pwrite(descriptor, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        ::close(descriptor);
        return std::nullopt;
    }
    return PlayerHold(descriptor);
}

PlayerHold::PlayerHold(PlayerHold&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

// Closing the old descriptor releases the lock this hold had before it takes over the other's.
PlayerHold& PlayerHold::operator=(PlayerHold&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

PlayerHold::~PlayerHold() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

// A shared non-blocking lock fails only while an exclusive one is held, so success means nobody
// holds the player and the lock is dropped on close; an empty in-use file during a hold gives 0,
// not nothing.
std::optional<long> playerHolder(const fs::path& folder) {
    const int descriptor = ::open((folder / kInUseFileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    std::optional<long> holder;
    if (::flock(descriptor, LOCK_SH | LOCK_NB) != 0) {
        char text[32] = {};
        const ssize_t count = ::pread(descriptor, text, sizeof text - 1, 0);
        holder = count > 0 ? std::strtol(text, nullptr, 10) : 0L;
    }
    ::close(descriptor);
    return holder;
}

std::unique_ptr<usb::UsbDevice> openPlayer(const fs::path& folder) {
    return openEmulatedPlayer(folder);
}

void attachPlayer(const fs::path& systemRoot, const std::string& name,
                  const player::PlayerSettings& settings, std::uint32_t flashMiB) {
    fs::path folder = playerFolderFor(systemRoot, name);
    player::checkMediumSize(flashMiB);
    if (fs::exists(folder))
        throw FolderError("a player named \"" + name + "\" is attached");
    fs::create_directories(playersFolder(systemRoot));
    // Built under a hidden name and renamed, so that a watcher sees the player complete.
    fs::path staging = playersFolder(systemRoot) / ("." + name + ".new");
    // A staging folder left by an earlier failed attempt is cleared before building.
    fs::remove_all(staging);
    fs::create_directory(staging);
    try {
        player::createMediumImage(staging / player::imageFileName(Medium::flash), flashMiB, false);
        savePlayerSettings(staging, settings);
        fs::rename(staging, folder);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
}

void detachPlayer(const fs::path& systemRoot, const std::string& name) {
    fs::path folder = existingPlayerFolder(systemRoot, name);
    // Renamed away first: the player disappears at once, whatever the removal of its files does.
    fs::path leaving = playersFolder(systemRoot) / ("." + name + ".gone");
    // A leftover .gone folder is removed first, since a rename onto a non-empty directory fails.
    fs::remove_all(leaving);
    fs::rename(folder, leaving);
    fs::remove_all(leaving);
}

void insertCard(const fs::path& systemRoot, const std::string& name, Medium slot,
                std::uint32_t sizeMiB, bool blank) {
    player::insertCard(existingPlayerFolder(systemRoot, name), slot, sizeMiB, blank);
}

void removeCard(const fs::path& systemRoot, const std::string& name, Medium slot) {
    player::removeCard(existingPlayerFolder(systemRoot, name), slot);
}

}  // namespace platform::machine
