#include "tools/tavroctl/sim_commands.h"

#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "platform/machine/player_folders.h"
#include "platform/machine/player_settings.h"
#include "platform/setup/system_root.h"
#include "player/faults.h"
#include "player/player_folder.h"
#include "tools/tavroctl/exit_status.h"

namespace tavroctl {
namespace {

namespace fs = std::filesystem;
using player::Medium;

// Every player folder of the machine, plugged in or not.
std::vector<std::string> playerNames(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(platform::machine::playersFolder(root), error)) {
        std::string name = item.path().filename().string();
        if (!name.starts_with(".") && platform::machine::loadPlayerSettings(item.path()))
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

std::string describeMedium(const player::MediumSummary& medium) {
    if (!medium.present)
        return "none";
    const std::string size = std::to_string(medium.sizeMiB) + " MiB";
    if (!medium.volume)
        return size + " blank";
    return size + (*medium.volume == player::FatType::fat12 ? " FAT12" : " FAT16");
}

struct AttachOptions {
    std::string name;
    std::string vidPid;
    std::uint32_t flashMiB = platform::machine::kDefaultFlashMiB;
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

struct CardOptions {
    std::string slot;
    std::uint32_t sizeMiB = platform::machine::kDefaultCardMiB;
    bool blank = false;
    std::string name;
    Medium medium() const { return *player::mediumFromName(slot); }
};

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
    for (const std::string& name : playerNames(root)) {
        fs::path folder = platform::machine::playersFolder(root) / name;
        auto settings = platform::machine::loadPlayerSettings(folder);
        std::cout << name << "  " << player::hardwareId(settings->identity) << "  "
                  << (platform::machine::isPluggedIn(folder) ? "plugged-in" : "unplugged");
        // A player is attached to one process at a time; the others do not see it.
        if (const auto holder = platform::machine::playerHolder(folder))
            std::cout << " (in use by process " << *holder << ", absent for every other)";
        for (Medium m : player::kAllMedia)
            std::cout << "  " << player::mediumName(m) << ": "
                      << describeMedium(player::summarizeMedium(folder, m));
        std::cout << "\n";
    }
    return kExitOk;
}

// Unplugging keeps the folder and its media; plugging in again brings the same player back.
int plug(const fs::path& root, const std::string& chosen, bool in) {
    std::string name = chosenPlayer(root, chosen);
    fs::path folder = platform::machine::existingPlayerFolder(root, name);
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
    settings->busBytesPerSecond = bytesPerSecond;
    platform::machine::savePlayerSettings(folder, *settings);
    std::cout << "bus speed of " << name << ": "
              << (bytesPerSecond == 0 ? std::string("unthrottled")
                                      : std::to_string(bytesPerSecond) + " bytes per second")
              << "\n";
    return kExitOk;
}

struct FaultOptions {
    std::string name;
    std::string failCommand;
    std::optional<std::uint32_t> readFailAt;
    std::optional<std::uint32_t> readShortAt;
    std::optional<std::uint32_t> removeAt;
    std::string removeTarget;
    std::optional<unsigned> deleteStatus;
    std::optional<unsigned> formatEnd;
};

// Faults hold from the player's next command until they are cleared; set adds to those set.
int setFaults(const fs::path& root, const FaultOptions& options) {
    player::FaultPlan plan;
    if (options.failCommand == "all") {
        plan.failAllCommands = true;
    } else if (!options.failCommand.empty()) {
        unsigned index = 0;
        const auto& text = options.failCommand;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
        if (error != std::errc{} || end != text.data() + text.size() || index > 0xFFFF)
            throw CLI::ValidationError("--fail-command", "is all or a command index 0 to 65535");
        plan.failCommandIndex = static_cast<std::uint16_t>(index);
    }
    plan.readFailAt = options.readFailAt;
    plan.readShortAt = options.readShortAt;
    plan.removeAt = options.removeAt;
    if (!options.removeTarget.empty()) {
        if (!plan.removeAt)
            throw CLI::ValidationError("--remove-target", "goes with --remove-at");
        if (options.removeTarget == "smc")
            plan.removalTarget = player::RemovalTarget::smc;
        else if (options.removeTarget == "mmc")
            plan.removalTarget = player::RemovalTarget::mmc;
    }
    if (options.deleteStatus)
        plan.deleteStatus = static_cast<std::uint8_t>(*options.deleteStatus);
    if (options.formatEnd)
        plan.formatEnd = static_cast<std::uint8_t>(*options.formatEnd);
    if (plan == player::FaultPlan{})
        throw CLI::ValidationError("faults set", "name at least one fault to set");
    std::string name = chosenPlayer(root, options.name);
    fs::path folder = platform::machine::existingPlayerFolder(root, name);
    player::FaultPlan merged = platform::machine::loadFaultPlan(folder);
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
    platform::machine::saveFaultPlan(folder, merged);
    std::cout << "set the faults of " << name << "\n";
    return kExitOk;
}

int clearFaults(const fs::path& root, const std::string& chosen) {
    std::string name = chosenPlayer(root, chosen);
    platform::machine::saveFaultPlan(platform::machine::existingPlayerFolder(root, name), {});
    std::cout << "cleared the faults of " << name << "\n";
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
        exitStatus = attach(platform::setup::systemRoot(), *attachOptions);
    });

    auto* detachCommand = sim->add_subcommand("detach", "unplug a player and remove it");
    auto detachName = std::make_shared<std::string>();
    detachCommand->add_option("--name", *detachName, "the player's name");
    detachCommand->callback([&exitStatus, detachName] {
        exitStatus = detach(platform::setup::systemRoot(), *detachName);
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
            const fs::path root = platform::setup::systemRoot();
            exitStatus = inserting ? insertCard(root, *options) : removeCard(root, *options);
        });
    };
    addCardCommand("insert", "insert a new card into a slot", true);
    addCardCommand("remove", "take the card out of a slot", false);

    for (const bool in : {false, true}) {
        auto* command =
            sim->add_subcommand(in ? "plug" : "unplug", in ? "plug a player in again"
                                                           : "unplug a player, keeping its media");
        auto name = std::make_shared<std::string>();
        command->add_option("--name", *name, "the player's name");
        command->callback([&exitStatus, name, in] {
            exitStatus = plug(platform::setup::systemRoot(), *name, in);
        });
    }

    auto* speedCommand = sim->add_subcommand("speed", "set the bus speed of a player");
    auto speedName = std::make_shared<std::string>();
    auto bytesPerSecond = std::make_shared<std::uint64_t>(0);
    speedCommand->add_option("bytes-per-second", *bytesPerSecond, "0: unthrottled")
        ->required()
        ->check(CLI::NonNegativeNumber);
    speedCommand->add_option("--name", *speedName, "the player's name");
    speedCommand->callback([&exitStatus, speedName, bytesPerSecond] {
        exitStatus = speed(platform::setup::systemRoot(), *speedName, *bytesPerSecond);
    });

    auto* faults = sim->add_subcommand("faults", "set or clear the faults a player shows");
    faults->require_subcommand(1);
    auto* set = faults->add_subcommand("set", "add faults to those set");
    auto faultOptions = std::make_shared<FaultOptions>();
    set->add_option("--fail-command", faultOptions->failCommand, "all or a command index");
    set->add_option("--read-fail-at", faultOptions->readFailAt, "a read stalls at this byte")
        ->check(CLI::NonNegativeNumber);
    set->add_option("--read-short-at", faultOptions->readShortAt, "a read ends short here")
        ->check(CLI::NonNegativeNumber);
    set->add_option("--remove-at", faultOptions->removeAt, "removal after this many bytes")
        ->check(CLI::NonNegativeNumber);
    set->add_option("--remove-target", faultOptions->removeTarget, "player, smc or mmc")
        ->check(CLI::IsMember({"player", "smc", "mmc"}));
    set->add_option("--delete-status", faultOptions->deleteStatus, "a delete's status code")
        ->check(CLI::Range(0u, 255u));
    set->add_option("--format-end", faultOptions->formatEnd, "a format's last status code")
        ->check(CLI::Range(0u, 255u));
    set->add_option("--name", faultOptions->name, "the player's name");
    set->callback([&exitStatus, faultOptions] {
        exitStatus = setFaults(platform::setup::systemRoot(), *faultOptions);
    });
    auto* clear = faults->add_subcommand("clear", "clear every fault");
    auto clearName = std::make_shared<std::string>();
    clear->add_option("--name", *clearName, "the player's name");
    clear->callback([&exitStatus, clearName] {
        exitStatus = clearFaults(platform::setup::systemRoot(), *clearName);
    });

    auto* rootCommand = sim->add_subcommand("root", "print the machine's system root folder");
    rootCommand->callback([&exitStatus] {
        std::cout << platform::setup::systemRoot().string() << "\n";
        exitStatus = kExitOk;
    });

    auto* listCommand = sim->add_subcommand("list", "list the machine's players");
    listCommand->callback([&exitStatus] { exitStatus = list(platform::setup::systemRoot()); });
}

}  // namespace tavroctl
