#include "tools/tavroctl/sim_commands.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "player/block_device.h"
#include "player/fat_volume.h"
#include "player/machine.h"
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
    "tavroctl sim list\n";

// Every player folder of the machine, plugged in or not.
std::vector<std::string> playerNames(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(player::playersFolder(root), error)) {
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
        throw player::MachineError("no player is attached");
    if (names.size() > 1)
        throw player::MachineError("several players are attached; choose one with --name");
    return names.front();
}

std::string freeDefaultName(const fs::path& root) {
    for (unsigned n = 1;; ++n) {
        std::string name = "player" + std::to_string(n);
        if (!fs::exists(player::playersFolder(root) / name))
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
    std::uint32_t flashMiB =
        options.number("--flash-size", 1, player::kMaxMediumMiB).value_or(player::kDefaultFlashMiB);
    std::string name = options.value("--name").value_or(freeDefaultName(root));
    player::attachPlayer(root, name, settings, flashMiB);
    std::cout << "attached " << name << " (" << player::hardwareId(settings.identity) << ", flash "
              << flashMiB << " MiB)\n";
    return kExitOk;
}

int detach(const fs::path& root, std::span<const std::string> arguments) {
    auto options = parseOptions(arguments, {"--name"}, {});
    if (!options.positional.empty())
        throw UsageError("detach takes no words, only options");
    std::string name = chosenPlayer(root, options);
    player::detachPlayer(root, name);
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
        std::uint32_t sizeMiB =
            options.number("--size", 1, player::kMaxMediumMiB).value_or(player::kDefaultCardMiB);
        std::string name = chosenPlayer(root, options);
        player::insertCard(root, name, slot, sizeMiB, options.flag("--blank"));
        std::cout << "inserted a " << sizeMiB << " MiB "
                  << (options.flag("--blank") ? "blank " : "") << player::mediumName(slot)
                  << " card into " << name << "\n";
        return kExitOk;
    }
    if (action == "remove") {
        auto options = parseOptions(arguments.subspan(1), {"--name"}, {});
        Medium slot = slotArgument(options, 0);
        std::string name = chosenPlayer(root, options);
        player::removeCard(player::existingPlayerFolder(root, name), slot);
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
        fs::path folder = player::playersFolder(root) / name;
        auto settings = player::loadPlayerSettings(folder);
        std::cout << name << "  " << player::hardwareId(settings->identity) << "  "
                  << (player::isPluggedIn(folder) ? "plugged-in" : "unplugged");
        // A player is attached to one process at a time; the others do not see it.
        if (const auto holder = player::playerHolder(folder))
            std::cout << " (in use by process " << *holder << ", absent for every other)";
        for (Medium m : player::kAllMedia)
            std::cout << "  " << player::mediumName(m) << ": "
                      << describeMedium(folder / player::imageFileName(m));
        std::cout << "\n";
    }
    return kExitOk;
}

int runSim(std::span<const std::string> arguments) {
    if (arguments.empty())
        throw UsageError("which sim command?");
    fs::path root = player::defaultSystemRoot();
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
    throw UsageError("unknown sim command \"" + command + "\"");
}

}  // namespace

const CommandGroup kSimCommands{"sim", kUsage, runSim};

}  // namespace tavroctl
