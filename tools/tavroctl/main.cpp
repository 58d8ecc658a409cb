// tavroctl: the main program's jobs without a window, and the simulated machine's administration.
// The one file that knows the command-line parser: it binds each command's options to the plain
// option structs of the command files and calls their functions.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "platform/machine/machine.h"
#include "platform/setup/system_root.h"
#include "player/player_folder.h"
#include "tools/tavroctl/device_commands.h"
#include "tools/tavroctl/exit_status.h"
#include "tools/tavroctl/mount/mount_commands.h"
#include "tools/tavroctl/players_command.h"
#include "tools/tavroctl/sim_commands.h"

namespace tavroctl {
namespace {

namespace fs = std::filesystem;

// Binds --medium to option.name, so the struct's default "flash" stays when the option is absent;
// IsMember makes CLI11 reject any other word as a parse error before a command runs.
void addMediumOption(CLI::App& command, MediumOption& option) {
    command.add_option("--medium", option.name, "the player's medium (default flash)")
        ->check(CLI::IsMember({"flash", "smc", "mmc"}));
}

// Adds the device commands to app; each sets exitStatus when it runs.
void addDeviceCommands(CLI::App& app, int& exitStatus) {
    // Each command keeps its options in a shared_ptr that its callback also holds: CLI11 writes
    // parsed values through the references bound here, so the struct must outlive this function
    // until the parse ends, and the callback's copy keeps it alive.
    auto* list = app.add_subcommand("list", "list the files of a medium of the player");
    auto listOptions = std::make_shared<MediumOption>();
    addMediumOption(*list, *listOptions);
    // Callbacks run inside app.parse, after the command's options are read; exitStatus refers to
    // main's local, which outlives the parse.
    list->callback([&exitStatus, listOptions] { exitStatus = listMedium(*listOptions); });

    auto* up = app.add_subcommand("upload", "copy a file of the player to the PC");
    auto upOptions = std::make_shared<UploadOptions>();
    addMediumOption(*up, upOptions->medium);
    up->add_flag("--convert", upOptions->convert, "decode a recording into a WAV file");
    up->add_flag("--replace", upOptions->replace, "replace an existing PC file");
    // Both positionals are required, so an upload with fewer than two arguments is a parse error,
    // reported with this command's usage.
    up->add_option("file", upOptions->file, "list position or name of the player's file")
        ->required();
    up->add_option("destination", upOptions->destination, "PC folder or file name")->required();
    up->callback([&exitStatus, upOptions] { exitStatus = upload(*upOptions); });

    auto* down = app.add_subcommand("download", "copy PC files to the player");
    auto downOptions = std::make_shared<DownloadOptions>();
    addMediumOption(*down, downOptions->medium);
    down->add_flag("--convert", downOptions->convert, "send a WAV file as a TOLV3200 recording");
    down->add_flag("--replace", downOptions->replace,
                   "replace a player's file that the player takes for the same name");
    // files takes every remaining positional; at least one must be given.
    down->add_option("files", downOptions->files, "PC files")->required();
    down->callback([&exitStatus, downOptions] { exitStatus = download(*downOptions); });

    auto* remove = app.add_subcommand("delete", "delete files on the player");
    auto removeOptions = std::make_shared<DeleteOptions>();
    addMediumOption(*remove, removeOptions->medium);
    // --yes is only stored here; what happens without it is left to deleteFiles.
    remove->add_flag("--yes", removeOptions->yes, "confirm the deletion");
    remove->add_option("files", removeOptions->files, "list positions or names")->required();
    remove->callback([&exitStatus, removeOptions] { exitStatus = deleteFiles(*removeOptions); });

    auto* format = app.add_subcommand("format", "format a medium of the player");
    auto formatOptions = std::make_shared<FormatOptions>();
    addMediumOption(*format, formatOptions->medium);
    format->add_flag("--yes", formatOptions->yes, "confirm the format");
    format->callback([&exitStatus, formatOptions] { exitStatus = formatMedium(*formatOptions); });
}

// Adds the sim commands to app; each sets exitStatus when it runs.
void addSimCommands(CLI::App& app, int& exitStatus) {
    auto* sim = app.add_subcommand("sim", "the simulated machine's players and their cards");
    // A bare "tavroctl sim" is a parse error: exactly one of the sim subcommands must follow.
    sim->require_subcommand(1);

    auto* attachCommand = sim->add_subcommand("attach", "plug in a new player");
    auto attachOptions = std::make_shared<sim::AttachOptions>();
    attachCommand->add_option("--name", attachOptions->name, "the player's name");
    attachCommand->add_option("--vidpid", attachOptions->vidPid, "USB identity VVVVPPPP");
    // Sizes must lie in 1..player::kMaxMediumMiB; a value outside fails the parse.
    attachCommand->add_option("--flash-size", attachOptions->flashMiB, "flash size in MiB")
        ->check(CLI::Range(1u, player::kMaxMediumMiB));
    attachCommand->callback([&exitStatus, attachOptions] {
        // The system root is looked up when the command runs, not when the parser is built.
        exitStatus = sim::attach(platform::setup::systemRoot(), *attachOptions);
    });

    auto* detachCommand = sim->add_subcommand("detach", "unplug a player and remove it");
    auto detachName = std::make_shared<std::string>();
    detachCommand->add_option("--name", *detachName, "the player's name");
    detachCommand->callback([&exitStatus, detachName] {
        exitStatus = sim::detach(platform::setup::systemRoot(), *detachName);
    });

    auto* card = sim->add_subcommand("card", "insert or remove a card");
    card->require_subcommand(1);
    // Builds insert and remove alike; only insert gets --size and --blank, so "sim card remove smc
    // --size 8" is a parse error.
    const auto addCardCommand = [&](const char* action, const char* description, bool inserting) {
        auto* command = card->add_subcommand(action, description);
        auto options = std::make_shared<sim::CardOptions>();
        command->add_option("slot", options->slot, "smc or mmc")
            ->required()
            ->check(CLI::IsMember({"smc", "mmc"}));
        if (inserting) {
            command->add_option("--size", options->sizeMiB, "card size in MiB")
                ->check(CLI::Range(1u, player::kMaxMediumMiB));
            command->add_flag("--blank", options->blank, "leave the card unformatted");
        }
        command->add_option("--name", options->name, "the player's name");
        // inserting is copied into each callback, so each of the two commands calls its own
        // function.
        command->callback([&exitStatus, options, inserting] {
            const fs::path root = platform::setup::systemRoot();
            exitStatus =
                inserting ? sim::insertCard(root, *options) : sim::removeCard(root, *options);
        });
    };
    addCardCommand("insert", "insert a new card into a slot", true);
    addCardCommand("remove", "take the card out of a slot", false);

    // false builds unplug and true builds plug; both call sim::plug with that flag, each with its
    // own name string.
    for (const bool in : {false, true}) {
        auto* command =
            sim->add_subcommand(in ? "plug" : "unplug", in ? "plug a player in again"
                                                           : "unplug a player, keeping its media");
        auto name = std::make_shared<std::string>();
        command->add_option("--name", *name, "the player's name");
        command->callback([&exitStatus, name, in] {
            exitStatus = sim::plug(platform::setup::systemRoot(), *name, in);
        });
    }

    auto* speedCommand = sim->add_subcommand("speed", "set the bus speed of a player");
    auto speedName = std::make_shared<std::string>();
    auto bytesPerSecond = std::make_shared<std::uint64_t>(0);
    // NonNegativeNumber rejects a negative count before it reaches the unsigned field.
    speedCommand->add_option("bytes-per-second", *bytesPerSecond, "0: unthrottled")
        ->required()
        ->check(CLI::NonNegativeNumber);
    speedCommand->add_option("--name", *speedName, "the player's name");
    speedCommand->callback([&exitStatus, speedName, bytesPerSecond] {
        exitStatus = sim::speed(platform::setup::systemRoot(), *speedName, *bytesPerSecond);
    });

    auto* faults = sim->add_subcommand("faults", "set or clear the faults a player shows");
    faults->require_subcommand(1);
    auto* set = faults->add_subcommand("set", "add faults to those set");
    auto faultOptions = std::make_shared<sim::FaultOptions>();
    set->add_option("--fail-command", faultOptions->failCommand, "all or a command index");
    set->add_option("--read-fail-at", faultOptions->readFailAt, "a read stalls at this byte")
        ->check(CLI::NonNegativeNumber);
    set->add_option("--read-short-at", faultOptions->readShortAt, "a read ends short here")
        ->check(CLI::NonNegativeNumber);
    set->add_option("--remove-at", faultOptions->removeAt, "removal after this many bytes")
        ->check(CLI::NonNegativeNumber);
    set->add_option("--remove-target", faultOptions->removeTarget, "player, smc or mmc")
        ->check(CLI::IsMember({"player", "smc", "mmc"}));
    // Status codes are limited to 0..255, one byte each.
    set->add_option("--delete-status", faultOptions->deleteStatus, "a delete's status code")
        ->check(CLI::Range(0u, 255u));
    set->add_option("--format-end", faultOptions->formatEnd, "a format's last status code")
        ->check(CLI::Range(0u, 255u));
    set->add_option("--name", faultOptions->name, "the player's name");
    set->callback([&exitStatus, faultOptions] {
        exitStatus = sim::setFaults(platform::setup::systemRoot(), *faultOptions);
    });
    auto* clear = faults->add_subcommand("clear", "clear every fault");
    auto clearName = std::make_shared<std::string>();
    clear->add_option("--name", *clearName, "the player's name");
    clear->callback([&exitStatus, clearName] {
        exitStatus = sim::clearFaults(platform::setup::systemRoot(), *clearName);
    });

    auto* rootCommand = sim->add_subcommand("root", "print the machine's system root folder");
    // root needs no player: it prints the path and reports success.
    rootCommand->callback([&exitStatus] {
        std::cout << platform::setup::systemRoot().string() << "\n";
        exitStatus = kExitOk;
    });

    auto* listCommand = sim->add_subcommand("list", "list the machine's players");
    listCommand->callback([&exitStatus] { exitStatus = sim::list(platform::setup::systemRoot()); });
}

// Adds the players command to app; it sets exitStatus when it runs.
void addPlayersCommand(CLI::App& app, int& exitStatus) {
    auto* players = app.add_subcommand(
        "players", "list every player: name, real or emulated, bus position, ids, openable");
    players->callback([&exitStatus] { exitStatus = listPlayers(); });
}

// Adds the mount commands to app; each sets exitStatus when it runs.
void addMountCommands(CLI::App& app, int& exitStatus) {
    auto* mountCommand = app.add_subcommand("mount", "show the player's media as a folder (FUSE)");
    auto options = std::make_shared<MountCommand>();
    mountCommand->add_option("--medium", options->medium, "only this medium's files, at the top")
        ->check(CLI::IsMember({"flash", "smc", "mmc"}));
    mountCommand->add_flag("--convert", options->convert,
                           "WAV files written arrive as TOLV3200 recordings");
    // -f and --foreground are two names for one flag.
    mountCommand->add_flag("-f,--foreground", options->foreground,
                           "stay in the foreground until unmounted");
    mountCommand->add_option("mountpoint", options->mountpoint, "an empty folder")->required();
    mountCommand->callback([&exitStatus, options] { exitStatus = mountPlayer(*options); });

    auto* unmountCommand = app.add_subcommand("unmount", "end a mount of the player");
    auto point = std::make_shared<std::string>();
    unmountCommand->add_option("mountpoint", *point, "the folder mounted on")->required();
    unmountCommand->callback([&exitStatus, point] { exitStatus = unmountPlayer(*point); });
}

// Adds --player NAME to every command of app that drives a player (all but "sim", "players"
// and "unmount"); called after those commands were added.
void addPlayerOption(CLI::App& app) {
    // An empty filter makes get_subcommands return every subcommand added so far, parsed or not; a
    // command added after this call would get no --player.
    for (CLI::App* command : app.get_subcommands({})) {
        const std::string& name = command->get_name();
        // These three take no --player.
        if (name == "sim" || name == "players" || name == "unmount")
            continue;
        command
            ->add_option_function<std::string>(
                "--player",
                [](const std::string& player) { platform::machine::choosePlayer(player); },
                "the player to use, by the name \"tavroctl players\" shows (default: the first "
                "found, a real one before an emulated one)")
            ->type_name("NAME");
    }
}

// The innermost command that the parse reached, for its usage.
const CLI::App* innermost(const CLI::App& app) {
    // After a parse, get_subcommands() returns only the subcommands the command line named;
    // following the first at each level finds, for "tavroctl sim card insert", the insert command,
    // whose help the usage message then shows.
    const CLI::App* at = &app;
    while (!at->get_subcommands().empty())
        at = at->get_subcommands().front();
    return at;
}

}  // namespace
}  // namespace tavroctl

int main(int argc, char** argv) {
    CLI::App app("tavroctl: the player's files without a window, and the simulated machine",
                 "tavroctl");
    // Exactly one top-level command must be named; a bare "tavroctl" is a parse error.
    app.require_subcommand(1);
    // Stays kExitOk unless the callback of the command that ran stores another status.
    int exitStatus = tavroctl::kExitOk;
    tavroctl::addDeviceCommands(app, exitStatus);
    tavroctl::addSimCommands(app, exitStatus);
    tavroctl::addPlayersCommand(app, exitStatus);
    tavroctl::addMountCommands(app, exitStatus);
    // Last: it gives every command that reaches a player the --player option.
    tavroctl::addPlayerOption(app);
    // Writes the problem and the help of the deepest command reached to stderr and yields
    // kExitUsage.
    const auto usage = [&app](const std::string& problem) {
        std::cerr << "tavroctl: " << problem << "\n" << tavroctl::innermost(app)->help();
        return tavroctl::kExitUsage;
    };
    try {
        // Parsing also runs the chosen command's callback, so the command's exceptions surface
        // here too.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return tavroctl::kExitOk;
    } catch (const CLI::ParseError& error) {
        return usage(error.what());
    } catch (const tavroctl::UsageError& error) {
        return usage(error.what());
    } catch (const std::exception& error) {
        // Any other failure prints only its message, with no usage, and exits with kExitFailure.
        std::cerr << "tavroctl: " << error.what() << "\n";
        return tavroctl::kExitFailure;
    }
    // The status the command that ran stored.
    return exitStatus;
}
