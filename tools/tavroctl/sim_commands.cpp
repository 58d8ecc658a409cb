/*
 * Implements the "tavroctl sim" commands that change or report the simulated players kept as
 * folders under the machine's players folder of root. Each command except list first resolves a
 * player name through chosenPlayer, which takes a given name as is or else the one attached
 * player. It then reads or writes that folder through platform::machine and player calls, prints
 * one line of what it did, and returns kExitOk. Problems are thrown as FolderError or UsageError
 * rather than returned as a status. setFaults checks every option before it looks up the player,
 * then merges the new faults into the plan already stored.
 */
#include "tools/tavroctl/sim_commands.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/machine/player_folders.h"
#include "platform/machine/player_settings.h"
#include "player/faults.h"
#include "player/player_folder.h"
#include "tools/tavroctl/exit_status.h"

namespace tavroctl::sim {
namespace {

namespace fs = std::filesystem;
using player::Medium;

// Every player folder of the machine, plugged in or not.
std::vector<std::string> playerNames(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload reports a missing or unreadable players folder through error instead
    // of throwing, so that case yields an empty list.
    for (const auto& item : fs::directory_iterator(platform::machine::playersFolder(root), error)) {
        std::string name = item.path().filename().string();
        // Dot-named entries and folders whose settings do not load are left out, so every name
        // returned has readable settings.
        if (!name.starts_with(".") && platform::machine::loadPlayerSettings(item.path()))
            names.push_back(name);
    }
    // The sort puts the names in order, so list prints the players by name.
    std::sort(names.begin(), names.end());
    return names;
}

// The named player, or the only one when no name is given.
std::string chosenPlayer(const fs::path& root, const std::string& name) {
    // A given name is returned without being checked against playerNames, so it may name a folder
    // that playerNames would skip.
    if (!name.empty())
        return name;
    auto names = playerNames(root);
    // An empty name resolves only when exactly one player is listed; none or several throw
    // FolderError.
    if (names.empty())
        throw player::FolderError("no player is attached");
    if (names.size() > 1)
        throw player::FolderError("several players are attached; choose one with --name");
    return names.front();
}

// Tries player1, player2, and so on, and returns the first that has no folder; with player1 and
// player3 present it returns player2.
std::string freeDefaultName(const fs::path& root) {
    for (unsigned n = 1;; ++n) {
        std::string name = "player" + std::to_string(n);
        // Any existing entry of that name counts as taken, including one that playerNames skips.
        if (!fs::exists(platform::machine::playersFolder(root) / name))
            return name;
    }
}

// Builds the card column for list: "none" when no card is present, "64 MiB blank" when no volume
// was found, or "64 MiB FAT16" for a 64 MiB FAT16 card.
std::string describeMedium(const player::MediumSummary& medium) {
    if (!medium.present)
        return "none";
    const std::string size = std::to_string(medium.sizeMiB) + " MiB";
    if (!medium.volume)
        return size + " blank";
    // Every volume type other than fat12 is printed as FAT16.
    return size + (*medium.volume == player::FatType::fat12 ? " FAT12" : " FAT16");
}

}  // namespace

// slot must be a name that mediumFromName recognises, because its result is dereferenced here.
player::Medium CardOptions::medium() const {
    return *player::mediumFromName(slot);
}

int attach(const fs::path& root, const AttachOptions& options) {
    player::PlayerSettings settings;
    // An empty --vidpid keeps the identity a default PlayerSettings carries.
    if (!options.vidPid.empty()) {
        auto identity = player::parseVidPid(options.vidPid);
        if (!identity)
            throw UsageError("--vidpid", "wants eight hexadecimal digits VVVVPPPP");
        settings.identity = *identity;
    }
    // An empty --name takes the first free default name from freeDefaultName.
    std::string name = options.name.empty() ? freeDefaultName(root) : options.name;
    platform::machine::attachPlayer(root, name, settings, options.flashMiB);
    std::cout << "attached " << name << " (" << player::hardwareId(settings.identity) << ", flash "
              << options.flashMiB << " MiB)\n";
    return kExitOk;
}

int detach(const fs::path& root, const std::string& chosen) {
    std::string name = chosenPlayer(root, chosen);
    platform::machine::detachPlayer(root, name);
    std::cout << "detached " << name << "\n";
    return kExitOk;
}

int insertCard(const fs::path& root, const CardOptions& options) {
    std::string name = chosenPlayer(root, options.name);
    platform::machine::insertCard(root, name, options.medium(), options.sizeMiB, options.blank);
    std::cout << "inserted a " << options.sizeMiB << " MiB " << (options.blank ? "blank " : "")
              << player::mediumName(options.medium()) << " card into " << name << "\n";
    return kExitOk;
}

int removeCard(const fs::path& root, const CardOptions& options) {
    std::string name = chosenPlayer(root, options.name);
    platform::machine::removeCard(root, name, options.medium());
    std::cout << "removed the " << player::mediumName(options.medium()) << " card from " << name
              << "\n";
    return kExitOk;
}

int list(const fs::path& root) {
    // Prints one line per player from playerNames: name, hardware id, plug state, the holding
    // process if there is one, and one field per medium.
    for (const std::string& name : playerNames(root)) {
        fs::path folder = platform::machine::playersFolder(root) / name;
        // The dereference relies on playerNames keeping only folders whose settings loaded.
        auto settings = platform::machine::loadPlayerSettings(folder);
        std::cout << name << "  " << player::hardwareId(settings->identity) << "  "
                  << (platform::machine::isPluggedIn(folder) ? "plugged-in" : "unplugged");
        // A player is attached to one process at a time; the others do not see it.
        if (const auto holder = platform::machine::playerHolder(folder))
            std::cout << " (in use by process " << *holder << ", absent for every other)";
        // Adds one "name: description" field for each medium in kAllMedia, formatted by
        // describeMedium.
        for (Medium m : player::kAllMedia)
            std::cout << "  " << player::mediumName(m) << ": "
                      << describeMedium(player::summarizeMedium(folder, m));
        std::cout << "\n";
    }
    return kExitOk;
}

int plug(const fs::path& root, const std::string& chosen, bool in) {
    std::string name = chosenPlayer(root, chosen);
    fs::path folder = platform::machine::existingPlayerFolder(root, name);
    // Only the plug mark changes; the folder and its cards stay in place.
    if (in)
        player::markPluggedIn(folder);
    else
        player::markUnplugged(folder);
    std::cout << (in ? "plugged in " : "unplugged ") << name << "\n";
    return kExitOk;
}

int speed(const fs::path& root, const std::string& chosen, std::uint64_t bytesPerSecond) {
    std::string name = chosenPlayer(root, chosen);
    fs::path folder = platform::machine::existingPlayerFolder(root, name);
    auto settings = platform::machine::loadPlayerSettings(folder);
    if (!settings)
        throw player::FolderError("the identity of " + name + " cannot be read");
    // A speed of 0 is stored as given, and the message below shows it as unthrottled.
    settings->busBytesPerSecond = bytesPerSecond;
    platform::machine::savePlayerSettings(folder, *settings);
    std::cout << "bus speed of " << name << ": "
              << (bytesPerSecond == 0 ? std::string("unthrottled")
                                      : std::to_string(bytesPerSecond) + " bytes per second")
              << "\n";
    return kExitOk;
}

int setFaults(const fs::path& root, const FaultOptions& options) {
    player::FaultPlan plan;
    // --fail-command takes either the word all or a decimal command index.
    if (options.failCommand == "all") {
        plan.failAllCommands = true;
    } else if (!options.failCommand.empty()) {
        unsigned index = 0;
        const auto& text = options.failCommand;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
        // The end check rejects trailing text such as "12x", the range check rejects "70000", and
        // from_chars reports an error for "-1" because index is unsigned.
        if (error != std::errc{} || end != text.data() + text.size() || index > 0xFFFF)
            throw UsageError("--fail-command", "is all or a command index 0 to 65535");
        plan.failCommandIndex = static_cast<std::uint16_t>(index);
    }
    plan.readFailAt = options.readFailAt;
    plan.readShortAt = options.readShortAt;
    plan.removeAt = options.removeAt;
    // --remove-target is refused unless --remove-at is also given.
    if (!options.removeTarget.empty()) {
        if (!plan.removeAt)
            throw UsageError("--remove-target", "goes with --remove-at");
        // A removal target other than smc or mmc leaves the plan's default target.
        if (options.removeTarget == "smc")
            plan.removalTarget = player::RemovalTarget::smc;
        else if (options.removeTarget == "mmc")
            plan.removalTarget = player::RemovalTarget::mmc;
    }
    if (options.deleteStatus)
        plan.deleteStatus = static_cast<std::uint8_t>(*options.deleteStatus);
    if (options.formatEnd)
        plan.formatEnd = static_cast<std::uint8_t>(*options.formatEnd);
    // Every option is checked before the player is looked up, so a usage error leaves the machine
    // unchanged; a plan equal to the default names no fault and is refused.
    if (plan == player::FaultPlan{})
        throw UsageError("faults set", "name at least one fault to set");
    std::string name = chosenPlayer(root, options.name);
    fs::path folder = platform::machine::existingPlayerFolder(root, name);
    // New faults are merged into the stored plan, so an earlier set keeps every fault this one
    // does not name.
    player::FaultPlan merged = platform::machine::loadFaultPlan(folder);
    // Both command-failure fields are copied from the new plan together whenever either is set, so
    // choosing all replaces a stored index and the reverse.
    if (plan.failAllCommands || plan.failCommandIndex) {
        merged.failAllCommands = plan.failAllCommands;
        merged.failCommandIndex = plan.failCommandIndex;
    }
    // Copies a fault from the new plan only when it is set, leaving the stored value otherwise.
    auto take = [](auto& into, const auto& from) {
        if (from)
            into = from;
    };
    take(merged.readFailAt, plan.readFailAt);
    take(merged.readShortAt, plan.readShortAt);
    // The removal point and its target are always replaced as a pair.
    if (plan.removeAt) {
        merged.removeAt = plan.removeAt;
        merged.removalTarget = plan.removalTarget;
    }
    take(merged.deleteStatus, plan.deleteStatus);
    take(merged.formatEnd, plan.formatEnd);
    platform::machine::saveFaultPlan(folder, merged);
    std::cout << "set the faults of " << name << "\n";
    return kExitOk;
}

int clearFaults(const fs::path& root, const std::string& chosen) {
    std::string name = chosenPlayer(root, chosen);
    // Clearing stores a default-constructed plan, the same value that setFaults refuses as naming
    // no fault.
    platform::machine::saveFaultPlan(platform::machine::existingPlayerFolder(root, name), {});
    std::cout << "cleared the faults of " << name << "\n";
    return kExitOk;
}

}  // namespace tavroctl::sim
