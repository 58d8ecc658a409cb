#include "tools/tavroctl/sim_commands.h"

#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "platform/machine/player_folders.h"
#include "player/block_device.h"
#include "player/fat_volume.h"
#include "player/faults.h"
#include "player/player_folder.h"
#include "tools/tavroctl/options.h"

namespace tavroctl {
namespace {

namespace fs = std::filesystem;
using player::Medium;

constexpr std::string_view kUsage =
    "tavroctl sim attach [--name N] [--vidpid VVVVPPPP] [--flash-size MiB]\n"
    "tavroctl sim detach [--name N]\n"
    "tavroctl sim card insert smc|mmc [--size MiB] [--blank] [--name N]\n"
    "tavroctl sim card remove smc|mmc [--name N]\n"
    "tavroctl sim list\n"
    "tavroctl sim unplug [--name N]\n"
    "tavroctl sim plug [--name N]\n"
    "tavroctl sim speed BYTES_PER_SECOND [--name N]   (0: as fast as the PC takes it)\n"
    "tavroctl sim faults set [--fail-command all|INDEX] [--read-fail-at BYTES]\n"
    "                        [--read-short-at BYTES] [--remove-at BYTES]\n"
    "                        [--remove-target player|smc|mmc] [--delete-status CODE]\n"
    "                        [--format-end CODE] [--name N]\n"
    "tavroctl sim faults clear [--name N]\n";

// Every player folder of the machine, plugged in or not.
std::vector<std::string> playerNames(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(platform::machine::playersFolder(root), error)) {
        std::string name = item.path().filename().string();
        if (!name.starts_with(".") && player::loadPlayerSettings(item.path()))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The named player, or the only one when no name is given.
std::string chosenPlayer(const fs::path& root, const ParsedOptions& options) {
    if (auto name = options.value("--name"))
        return *name;
    auto names = playerNames(root);
    if (names.empty())
        throw player::FolderError("no player is attached");
    if (names.size() > 1)
        throw player::FolderError("several players are attached; choose one with --name");
    return names.front();
}

std::string freeDefaultName(const fs::path& root) {
    for (unsigned n = 1;; ++n) {
        std::string name = "player" + std::to_string(n);
        if (!fs::exists(platform::machine::playersFolder(root) / name))
            return name;
    }
}

Medium slotArgument(const ParsedOptions& options, std::size_t at) {
    if (options.positional.size() != at + 1)
        throw UsageError("name one slot: smc or mmc");
    auto slot = player::mediumFromName(options.positional[at]);
    if (!slot || !player::isCard(*slot))
        throw UsageError("unknown card slot \"" + options.positional[at] + "\" (smc or mmc)");
    return *slot;
}

std::string describeMedium(const fs::path& image) {
    std::error_code error;
    if (!fs::exists(image, error))
        return "none";
    player::ImageFile file(image);
    std::string size = std::to_string(file.sectorCount() / 2048) + " MiB";
    auto volume = player::FatVolume::mount(file);
    if (!volume)
        return size + " blank";
    return size + (volume->geometry().type == player::FatType::fat12 ? " FAT12" : " FAT16");
}

int attach(const fs::path& root, std::span<const std::string> arguments) {
    auto options = parseOptions(arguments, {"--name", "--vidpid", "--flash-size"}, {});
    if (!options.positional.empty())
        throw UsageError("attach takes no words, only options");
    player::PlayerSettings settings;
    if (auto vidPid = options.value("--vidpid")) {
        auto identity = player::parseVidPid(*vidPid);
        if (!identity)
            throw UsageError("--vidpid wants eight hexadecimal digits VVVVPPPP");
        settings.identity = *identity;
    }
    std::uint32_t flashMiB = options.number("--flash-size", 1, player::kMaxMediumMiB)
                                 .value_or(platform::machine::kDefaultFlashMiB);
    std::string name = options.value("--name").value_or(freeDefaultName(root));
    platform::machine::attachPlayer(root, name, settings, flashMiB);
    std::cout << "attached " << name << " (" << player::hardwareId(settings.identity) << ", flash "
              << flashMiB << " MiB)\n";
    return kExitOk;
}

int detach(const fs::path& root, std::span<const std::string> arguments) {
    auto options = parseOptions(arguments, {"--name"}, {});
    if (!options.positional.empty())
        throw UsageError("detach takes no words, only options");
    std::string name = chosenPlayer(root, options);
    platform::machine::detachPlayer(root, name);
    std::cout << "detached " << name << "\n";
    return kExitOk;
}

int card(const fs::path& root, std::span<const std::string> arguments) {
    if (arguments.empty())
        throw UsageError("card insert or card remove?");
    const std::string& action = arguments.front();
    if (action == "insert") {
        auto options = parseOptions(arguments.subspan(1), {"--name", "--size"}, {"--blank"});
        Medium slot = slotArgument(options, 0);
        std::uint32_t sizeMiB = options.number("--size", 1, player::kMaxMediumMiB)
                                    .value_or(platform::machine::kDefaultCardMiB);
        std::string name = chosenPlayer(root, options);
        platform::machine::insertCard(root, name, slot, sizeMiB, options.flag("--blank"));
        std::cout << "inserted a " << sizeMiB << " MiB "
                  << (options.flag("--blank") ? "blank " : "") << player::mediumName(slot)
                  << " card into " << name << "\n";
        return kExitOk;
    }
    if (action == "remove") {
        auto options = parseOptions(arguments.subspan(1), {"--name"}, {});
        Medium slot = slotArgument(options, 0);
        std::string name = chosenPlayer(root, options);
        player::removeCard(platform::machine::existingPlayerFolder(root, name), slot);
        std::cout << "removed the " << player::mediumName(slot) << " card from " << name << "\n";
        return kExitOk;
    }
    throw UsageError("unknown card action \"" + action + "\"");
}

int list(const fs::path& root, std::span<const std::string> arguments) {
    parseOptions(arguments, {}, {});
    if (!arguments.empty())
        throw UsageError("list takes no arguments");
    for (const std::string& name : playerNames(root)) {
        fs::path folder = platform::machine::playersFolder(root) / name;
        auto settings = player::loadPlayerSettings(folder);
        std::cout << name << "  " << player::hardwareId(settings->identity) << "  "
                  << (player::isPluggedIn(folder) ? "plugged-in" : "unplugged");
        // A player is attached to one process at a time; the others do not see it.
        if (const auto holder = platform::machine::playerHolder(folder))
            std::cout << " (in use by process " << *holder << ", absent for every other)";
        for (Medium m : player::kAllMedia)
            std::cout << "  " << player::mediumName(m) << ": "
                      << describeMedium(folder / player::imageFileName(m));
        std::cout << "\n";
    }
    return kExitOk;
}

// Unplugging keeps the folder and its media; plugging in again brings the same player back.
int plug(const fs::path& root, std::span<const std::string> arguments, bool in) {
    auto options = parseOptions(arguments, {"--name"}, {});
    if (!options.positional.empty())
        throw UsageError(std::string(in ? "plug" : "unplug") + " takes no words, only options");
    std::string name = chosenPlayer(root, options);
    fs::path folder = platform::machine::existingPlayerFolder(root, name);
    if (in)
        player::markPluggedIn(folder);
    else
        player::markUnplugged(folder);
    std::cout << (in ? "plugged in " : "unplugged ") << name << "\n";
    return kExitOk;
}

int speed(const fs::path& root, std::span<const std::string> arguments) {
    auto options = parseOptions(arguments, {"--name"}, {});
    if (options.positional.size() != 1)
        throw UsageError("speed wants one number: bytes per second (0: unthrottled)");
    std::uint64_t bytesPerSecond = 0;
    const std::string& text = options.positional.front();
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytesPerSecond);
    if (error != std::errc{} || end != text.data() + text.size())
        throw UsageError("speed wants a whole number of bytes per second, not \"" + text + "\"");
    std::string name = chosenPlayer(root, options);
    fs::path folder = platform::machine::existingPlayerFolder(root, name);
    auto settings = player::loadPlayerSettings(folder);
    if (!settings)
        throw player::FolderError("the identity of " + name + " cannot be read");
    settings->busBytesPerSecond = bytesPerSecond;
    player::savePlayerSettings(folder, *settings);
    std::cout << "bus speed of " << name << ": "
              << (bytesPerSecond == 0 ? std::string("unthrottled")
                                      : std::to_string(bytesPerSecond) + " bytes per second")
              << "\n";
    return kExitOk;
}

// A status code of a StatusPacket: 0 to 255.
std::optional<std::uint8_t> statusCode(const ParsedOptions& options, const std::string& key) {
    auto code = options.number(key, 0, 255);
    return code ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*code)) : std::nullopt;
}

// Faults hold from the player's next command until they are cleared; set adds to those set.
int faults(const fs::path& root, std::span<const std::string> arguments) {
    if (arguments.empty())
        throw UsageError("faults set or faults clear?");
    const std::string& action = arguments.front();
    if (action == "clear") {
        auto options = parseOptions(arguments.subspan(1), {"--name"}, {});
        if (!options.positional.empty())
            throw UsageError("faults clear takes no words, only options");
        std::string name = chosenPlayer(root, options);
        player::saveFaultPlan(platform::machine::existingPlayerFolder(root, name), {});
        std::cout << "cleared the faults of " << name << "\n";
        return kExitOk;
    }
    if (action != "set")
        throw UsageError("unknown faults action \"" + action + "\"");
    auto options =
        parseOptions(arguments.subspan(1),
                     {"--name", "--fail-command", "--read-fail-at", "--read-short-at",
                      "--remove-at", "--remove-target", "--delete-status", "--format-end"},
                     {});
    if (!options.positional.empty())
        throw UsageError("faults set takes no words, only options");
    constexpr std::uint32_t anyByte = 0xFFFFFFFF;
    player::FaultPlan plan;
    if (auto failing = options.value("--fail-command")) {
        if (*failing == "all")
            plan.failAllCommands = true;
        else
            plan.failCommandIndex =
                static_cast<std::uint16_t>(*options.number("--fail-command", 0, 0xFFFF));
    }
    plan.readFailAt = options.number("--read-fail-at", 0, anyByte);
    plan.readShortAt = options.number("--read-short-at", 0, anyByte);
    plan.removeAt = options.number("--remove-at", 0, anyByte);
    if (auto target = options.value("--remove-target")) {
        if (!plan.removeAt)
            throw UsageError("--remove-target goes with --remove-at");
        if (*target == "smc")
            plan.removalTarget = player::RemovalTarget::smc;
        else if (*target == "mmc")
            plan.removalTarget = player::RemovalTarget::mmc;
        else if (*target != "player")
            throw UsageError("--remove-target is player, smc or mmc");
    }
    plan.deleteStatus = statusCode(options, "--delete-status");
    plan.formatEnd = statusCode(options, "--format-end");
    if (plan == player::FaultPlan{})
        throw UsageError("name at least one fault to set");
    std::string name = chosenPlayer(root, options);
    fs::path folder = platform::machine::existingPlayerFolder(root, name);
    player::FaultPlan merged = player::loadFaultPlan(folder);
    if (plan.failAllCommands || plan.failCommandIndex) {
        merged.failAllCommands = plan.failAllCommands;
        merged.failCommandIndex = plan.failCommandIndex;
    }
    auto take = [](auto& into, const auto& from) {
        if (from)
            into = from;
    };
    take(merged.readFailAt, plan.readFailAt);
    take(merged.readShortAt, plan.readShortAt);
    if (plan.removeAt) {
        merged.removeAt = plan.removeAt;
        merged.removalTarget = plan.removalTarget;
    }
    take(merged.deleteStatus, plan.deleteStatus);
    take(merged.formatEnd, plan.formatEnd);
    player::saveFaultPlan(folder, merged);
    std::cout << "set the faults of " << name << "\n";
    return kExitOk;
}

int runSim(std::span<const std::string> arguments) {
    if (arguments.empty())
        throw UsageError("which sim command?");
    fs::path root = platform::machine::defaultSystemRoot();
    const std::string& command = arguments.front();
    auto rest = arguments.subspan(1);
    if (command == "attach")
        return attach(root, rest);
    if (command == "detach")
        return detach(root, rest);
    if (command == "card")
        return card(root, rest);
    if (command == "list")
        return list(root, rest);
    if (command == "unplug" || command == "plug")
        return plug(root, rest, command == "plug");
    if (command == "speed")
        return speed(root, rest);
    if (command == "faults")
        return faults(root, rest);
    throw UsageError("unknown sim command \"" + command + "\"");
}

}  // namespace

const CommandGroup kSimCommands{"sim", kUsage, runSim};

}  // namespace tavroctl
