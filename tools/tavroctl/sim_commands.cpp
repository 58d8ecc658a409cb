#include "tools/tavroctl/sim_commands.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "player/block_device.h"
#include "player/fat_volume.h"
#include "player/machine.h"
#include "tools/tavroctl/exit_status.h"

namespace tavroctl {
namespace {

namespace fs = std::filesystem;
using player::Medium;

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
std::string chosenPlayer(const fs::path& root, const std::string& name) {
    if (!name.empty())
        return name;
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

struct AttachOptions {
    std::string name;
    std::string vidPid;
    std::uint32_t flashMiB = player::kDefaultFlashMiB;
};

int attach(const fs::path& root, const AttachOptions& options) {
    player::PlayerSettings settings;
    if (!options.vidPid.empty()) {
        auto identity = player::parseVidPid(options.vidPid);
        if (!identity)
            throw CLI::ValidationError("--vidpid", "wants eight hexadecimal digits VVVVPPPP");
        settings.identity = *identity;
    }
    std::string name = options.name.empty() ? freeDefaultName(root) : options.name;
    player::attachPlayer(root, name, settings, options.flashMiB);
    std::cout << "attached " << name << " (" << player::hardwareId(settings.identity) << ", flash "
              << options.flashMiB << " MiB)\n";
    return kExitOk;
}

int detach(const fs::path& root, const std::string& chosen) {
    std::string name = chosenPlayer(root, chosen);
    player::detachPlayer(root, name);
    std::cout << "detached " << name << "\n";
    return kExitOk;
}

struct CardOptions {
    std::string slot;
    std::uint32_t sizeMiB = player::kDefaultCardMiB;
    bool blank = false;
    std::string name;
    Medium medium() const { return *player::mediumFromName(slot); }
};

int insertCard(const fs::path& root, const CardOptions& options) {
    std::string name = chosenPlayer(root, options.name);
    player::insertCard(root, name, options.medium(), options.sizeMiB, options.blank);
    std::cout << "inserted a " << options.sizeMiB << " MiB " << (options.blank ? "blank " : "")
              << player::mediumName(options.medium()) << " card into " << name << "\n";
    return kExitOk;
}

int removeCard(const fs::path& root, const CardOptions& options) {
    std::string name = chosenPlayer(root, options.name);
    player::removeCard(player::existingPlayerFolder(root, name), options.medium());
    std::cout << "removed the " << player::mediumName(options.medium()) << " card from " << name
              << "\n";
    return kExitOk;
}

int list(const fs::path& root) {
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

}  // namespace

void addSimCommands(CLI::App& app, int& exitStatus) {
    auto* sim = app.add_subcommand("sim", "the simulated machine's players and their cards");
    sim->require_subcommand(1);

    auto* attachCommand = sim->add_subcommand("attach", "plug in a new player");
    auto attachOptions = std::make_shared<AttachOptions>();
    attachCommand->add_option("--name", attachOptions->name, "the player's name");
    attachCommand->add_option("--vidpid", attachOptions->vidPid, "USB identity VVVVPPPP");
    attachCommand->add_option("--flash-size", attachOptions->flashMiB, "flash size in MiB")
        ->check(CLI::Range(1u, player::kMaxMediumMiB));
    attachCommand->callback([&exitStatus, attachOptions] {
        exitStatus = attach(player::defaultSystemRoot(), *attachOptions);
    });

    auto* detachCommand = sim->add_subcommand("detach", "unplug a player and remove it");
    auto detachName = std::make_shared<std::string>();
    detachCommand->add_option("--name", *detachName, "the player's name");
    detachCommand->callback([&exitStatus, detachName] {
        exitStatus = detach(player::defaultSystemRoot(), *detachName);
    });

    auto* card = sim->add_subcommand("card", "insert or remove a card");
    card->require_subcommand(1);
    const auto addCardCommand = [&](const char* action, const char* description, bool inserting) {
        auto* command = card->add_subcommand(action, description);
        auto options = std::make_shared<CardOptions>();
        command->add_option("slot", options->slot, "smc or mmc")
            ->required()
            ->check(CLI::IsMember({"smc", "mmc"}));
        if (inserting) {
            command->add_option("--size", options->sizeMiB, "card size in MiB")
                ->check(CLI::Range(1u, player::kMaxMediumMiB));
            command->add_flag("--blank", options->blank, "leave the card unformatted");
        }
        command->add_option("--name", options->name, "the player's name");
        command->callback([&exitStatus, options, inserting] {
            const fs::path root = player::defaultSystemRoot();
            exitStatus = inserting ? insertCard(root, *options) : removeCard(root, *options);
        });
    };
    addCardCommand("insert", "insert a new card into a slot", true);
    addCardCommand("remove", "take the card out of a slot", false);

    auto* listCommand = sim->add_subcommand("list", "list the machine's players");
    listCommand->callback([&exitStatus] { exitStatus = list(player::defaultSystemRoot()); });
}

}  // namespace tavroctl
