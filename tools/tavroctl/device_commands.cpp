#include "tools/tavroctl/device_commands.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/device/command_checks.h"
#include "app/device/device_listing.h"
#include "app/device/job_runner.h"
#include "app/device/message_boxes.h"
#include "app/device/message_texts.h"
#include "app/device/pc_files.h"
#include "platform/kernel/machine.h"
#include "platform/user/message_box.h"
#include "platform/user/modules.h"
#include "progress/terminal_progress.h"
#include "tools/tavroctl/exit_status.h"

namespace tavroctl {
namespace {

namespace fs = std::filesystem;
using device::TransferContext;

// The rows and status text of a listing, kept for printing.
class CollectedList : public device::DeviceListView {
public:
    void removeAllRows() override { rows.clear(); }
    void insertRow(int position, const device::DeviceRow& row) override {
        rows.insert(rows.begin() + position, row);
    }
    void setListColour(std::uint32_t) override {}
    void setStatusText(const std::string& text) override { statusText = text; }

    std::vector<device::DeviceRow> rows;
    std::string statusText;
};

struct MediumOption {
    std::string name = "flash";
    int medium() const {
        return name == "smc" ? device::kSmc : name == "mmc" ? device::kMmc : device::kFlash;
    }
};

void addMediumOption(CLI::App& command, MediumOption& option) {
    command.add_option("--medium", option.name, "the player's medium (default flash)")
        ->check(CLI::IsMember({"flash", "smc", "mmc"}));
}

// One command's run: the machine, message boxes on stderr (counted), the progress component of
// the codec library, and the context of the main program.
class Session {
public:
    explicit Session(int medium) {
        previous_ = platform::user::setMessageBoxPresenter(
            [this](const platform::user::MessageBoxRequest& request) {
                ++boxes_;
                return platform::user::presentOnStderr(request);
            });
        platform::kernel::bootMachine();
        context_.currentMedium = medium;
        context_.currentTab = medium - 1;
        context_.jobMedium = medium;
    }
    ~Session() {
        device::JobRunner::waitForAbandonedJobs();
        // The machine goes before the process's static state does.
        platform::kernel::shutDownMachine();
        platform::user::setMessageBoxPresenter(previous_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    TransferContext& context() { return context_; }
    CollectedList& view() { return view_; }
    int boxes() const { return boxes_; }
    device::Relist relist() {
        return [this] { device::refreshDeviceList(context_, view_); };
    }

    // The job of the context under a job runner, with a bar on a terminal.
    void runJob() {
        device::JobRunner runner(context_);
        if (!runner.start())
            return;
        const bool terminal = ::isatty(STDERR_FILENO) == 1;
        runner.runUntilClosed([&](int position) {
            if (terminal)
                std::cerr << '\r' << progress::terminal::BarLine(runner.texts().caption, position)
                          << std::flush;
        });
        if (terminal)
            std::cerr << '\r'
                      << progress::terminal::BarLine(runner.texts().caption, runner.progress())
                      << '\n';
    }

    // The connection check and a listing of the medium; false when the command cannot go on.
    bool connectAndList() {
        connection_ = device::checkConnection(context_, view_);
        if (!connection_)
            return false;
        device::refreshDeviceList(context_, view_);
        return view_.statusText != device::text::kFailToConnect;
    }

    // The rows that words name: a 1-based position or a display name.
    std::optional<std::vector<device::SelectedFile>> select(const std::vector<std::string>& words) {
        std::vector<device::SelectedFile> selection;
        for (const std::string& word : words) {
            std::optional<int> row;
            int number = 0;
            const auto [end, error] =
                std::from_chars(word.data(), word.data() + word.size(), number);
            if (error == std::errc{} && end == word.data() + word.size()) {
                if (number >= 1 && number <= static_cast<int>(view_.rows.size()))
                    row = number - 1;
            } else {
                for (std::size_t r = 0; r < view_.rows.size(); ++r)
                    if (view_.rows[r].name == word) {
                        row = static_cast<int>(r);
                        break;
                    }
            }
            if (!row) {
                device::showApplicationBox(device::text::kNoDeviceSelection);
                return std::nullopt;
            }
            selection.push_back({*row, view_.rows[static_cast<std::size_t>(*row)].name});
        }
        return selection;
    }

private:
    platform::user::MessageBoxPresenter previous_;
    std::atomic<int> boxes_{0};
    TransferContext context_;
    CollectedList view_;
    std::optional<device::Connection> connection_;
    platform::user::ScopedModule progressModule_{"progress.dll", progress::terminal::Exports()};
};

// What a command would have asked, when --yes was not given.
int unconfirmed(const char* question) {
    std::cerr << "tavroctl: not done without --yes; it would ask \"" << question << "\"\n";
    return kExitFailure;
}

int listMedium(const MediumOption& medium) {
    Session session(medium.medium());
    device::refreshDeviceList(session.context(), session.view());
    std::cout << session.view().statusText << "\n";
    for (std::size_t r = 0; r < session.view().rows.size(); ++r) {
        const auto& row = session.view().rows[r];
        std::cout << r + 1 << '\t' << row.name << '\t' << row.type << '\t' << row.sizeText << '\n';
    }
    const bool listed = session.context().currentMediumReady != 0 &&
                        session.view().statusText != device::text::kFailToConnect;
    return listed && session.boxes() == 0 ? kExitOk : kExitFailure;
}

struct UploadOptions {
    MediumOption medium;
    bool convert = false;
    bool replace = false;
    std::string file;
    std::string destination;
};

int upload(const UploadOptions& options) {
    Session session(options.medium.medium());
    if (!session.connectAndList())
        return kExitFailure;
    auto selection = session.select({options.file});
    if (!selection)
        return kExitFailure;
    TransferContext& context = session.context();
    const device::SelectedFile& file = selection->front();
    fs::path target = options.destination;
    std::error_code error;
    if (fs::is_directory(target, error)) {
        if (!device::isUsableFileName(file.name)) {
            device::showApplicationBox(device::formatText(device::text::kUnusableName, file.name));
            return kExitFailure;
        }
        target /= file.name;
    }
    context.proceed = 0;
    context.replaceConfirmed = 0;
    const std::string shownName = target.filename().string();
    if (fs::exists(fs::symlink_status(target, error))) {
        if (!fs::is_regular_file(target, error)) {
            device::showApplicationBox(device::formatText(device::text::kCannotAccess, shownName));
            return kExitFailure;
        }
        if (!options.replace) {
            std::cerr << "tavroctl: not done without --replace; it would ask \""
                      << device::formatText(device::text::kReplaceExisting, shownName) << "\"\n";
            return kExitFailure;
        }
        context.replaceConfirmed = 1;
    }
    context.proceed = 1;
    context.currentDeviceFile = file.name;
    context.pcFilePath = fs::absolute(target).string();
    context.convertOnTransfer = options.convert ? 1 : 0;
    context.uploadItem = file.row + 1;
    context.mediumCode = device::mediumCodeOf(context.currentTab + 1);
    context.jobMedium = context.currentMedium;
    context.jobKind = device::JobKind::upload;
    context.jobRunning = 1;
    session.runJob();
    const bool removed = context.skipRefresh != 0;
    context.skipRefresh = 0;
    if (removed || session.boxes() > 0 || !fs::exists(context.pcFilePath, error))
        return kExitFailure;
    std::cout << context.pcFilePath << "\n";
    return kExitOk;
}

struct DownloadOptions {
    MediumOption medium;
    bool convert = false;
    std::vector<std::string> files;
};

int download(const DownloadOptions& options) {
    Session session(options.medium.medium());
    if (!session.connectAndList())
        return kExitFailure;
    TransferContext& context = session.context();
    if (context.currentMediumReady == 0) {
        device::showApplicationBox(device::text::kNoFlashCard);
        return kExitFailure;
    }
    int status = kExitOk;
    for (const std::string& file : options.files) {
        const int boxesBefore = session.boxes();
        context.convertOnTransfer = options.convert ? 1 : 0;
        context.pcFilePath = fs::absolute(file).string();
        if (!device::measurePcFile(context)) {
            std::cerr << "tavroctl: cannot read " << file << "\n";
            status = kExitFailure;
            continue;
        }
        const bool started = device::startDownload(
            context, device::mediumCodeOf(context.currentTab + 1), [&session] { session.runJob(); },
            session.relist());
        if (!started || session.boxes() > boxesBefore)
            status = kExitFailure;
    }
    return status;
}

struct DeleteOptions {
    MediumOption medium;
    bool yes = false;
    std::vector<std::string> files;
};

int deleteFiles(const DeleteOptions& options) {
    Session session(options.medium.medium());
    if (!session.connectAndList())
        return kExitFailure;
    auto selection = session.select(options.files);
    if (!selection)
        return kExitFailure;
    if (!options.yes)
        return unconfirmed(device::text::kConfirmDelete);
    session.context().deleteTick = 0;
    const auto outcome = device::deleteSelectedFiles(
        session.context(), *selection, [&session] { session.runJob(); }, session.relist());
    return outcome == device::DeleteOutcome::finished && session.boxes() == 0 ? kExitOk
                                                                              : kExitFailure;
}

struct FormatOptions {
    MediumOption medium;
    bool yes = false;
};

int formatMedium(const FormatOptions& options) {
    Session session(options.medium.medium());
    if (!session.connectAndList())
        return kExitFailure;
    TransferContext& context = session.context();
    if (context.currentMediumReady == 0) {
        device::showApplicationBox(device::text::kNoCurrentCard);
        return kExitFailure;
    }
    if (!options.yes)
        return unconfirmed(device::text::kConfirmFormat);
    context.jobKind = device::JobKind::format;
    context.jobRunning = 1;
    session.runJob();
    const std::uint8_t status = context.deleteProgress();
    device::finishJob(context, session.relist());
    return status == device::kStatusDone && session.boxes() == 0 ? kExitOk : kExitFailure;
}

}  // namespace

void addDeviceCommands(CLI::App& app, int& exitStatus) {
    auto* list = app.add_subcommand("list", "list the files of a medium of the player");
    auto listOptions = std::make_shared<MediumOption>();
    addMediumOption(*list, *listOptions);
    list->callback([&exitStatus, listOptions] { exitStatus = listMedium(*listOptions); });

    auto* up = app.add_subcommand("upload", "copy a file of the player to the PC");
    auto upOptions = std::make_shared<UploadOptions>();
    addMediumOption(*up, upOptions->medium);
    up->add_flag("--convert", upOptions->convert, "decode a recording into a WAV file");
    up->add_flag("--replace", upOptions->replace, "replace an existing PC file");
    up->add_option("file", upOptions->file, "list position or name of the player's file")
        ->required();
    up->add_option("destination", upOptions->destination, "PC folder or file name")->required();
    up->callback([&exitStatus, upOptions] { exitStatus = upload(*upOptions); });

    auto* down = app.add_subcommand("download", "copy PC files to the player");
    auto downOptions = std::make_shared<DownloadOptions>();
    addMediumOption(*down, downOptions->medium);
    down->add_flag("--convert", downOptions->convert, "send a WAV file as a TOLV3200 recording");
    down->add_option("files", downOptions->files, "PC files")->required();
    down->callback([&exitStatus, downOptions] { exitStatus = download(*downOptions); });

    auto* remove = app.add_subcommand("delete", "delete files on the player");
    auto removeOptions = std::make_shared<DeleteOptions>();
    addMediumOption(*remove, removeOptions->medium);
    remove->add_flag("--yes", removeOptions->yes, "confirm the deletion");
    remove->add_option("files", removeOptions->files, "list positions or names")->required();
    remove->callback([&exitStatus, removeOptions] { exitStatus = deleteFiles(*removeOptions); });

    auto* format = app.add_subcommand("format", "format a medium of the player");
    auto formatOptions = std::make_shared<FormatOptions>();
    addMediumOption(*format, formatOptions->medium);
    format->add_flag("--yes", formatOptions->yes, "confirm the format");
    format->callback([&exitStatus, formatOptions] { exitStatus = formatMedium(*formatOptions); });
}

}  // namespace tavroctl
