#include "tools/tavroctl/device_commands.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/device/command_checks.h"
#include "app/device/device_link.h"
#include "app/device/device_listing.h"
#include "app/device/job_runner.h"
#include "app/device/message_boxes.h"
#include "app/device/message_texts.h"
#include "app/device/pc_files.h"
#include "app/device/player_names.h"
#include "app/device/upload_start.h"
#include "platform/machine/machine.h"
#include "platform/machine/player_folders.h"
#include "platform/machine/player_settings.h"
#include "platform/setup/system_root.h"
#include "platform/user/message_box.h"
#include "platform/user/modules.h"
#include "progress/terminal_progress.h"
#include "tools/tavroctl/exit_status.h"

namespace tavroctl {

int MediumOption::medium() const {
    return name == "smc" ? device::kSmc : name == "mmc" ? device::kMmc : device::kFlash;
}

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

// SIGINT, SIGTERM and SIGHUP stop a command between two pieces of its transfer: the job ends
// as a cancelled one (nothing half-written is kept), and the command exits with 128 + the signal.
std::atomic<int> receivedSignal{0};

void noteSignal(int signal) {
    int none = 0;
    receivedSignal.compare_exchange_strong(none, signal);
}

class StopOnSignals {
public:
    StopOnSignals() {
        struct sigaction action {};
        action.sa_handler = noteSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            sigaction(kSignals[i], &action, &previous_[i]);
    }
    ~StopOnSignals() {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            sigaction(kSignals[i], &previous_[i], nullptr);
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

private:
    static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> previous_{};
};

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
        // No job can start once a signal came; one that runs stops between pieces.
        receivedSignal = 0;
        platform::machine::bootMachine();
        context_.currentMedium = medium;
        context_.currentTab = medium - 1;
        context_.jobMedium = medium;
    }
    ~Session() {
        device::JobRunner::waitForAbandonedJobs();
        // The machine goes before the process's static state does.
        platform::machine::shutDownMachine();
        platform::user::setMessageBoxPresenter(previous_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    TransferContext& context() { return context_; }
    CollectedList& view() { return view_; }
    int boxes() const { return boxes_; }
    // Lists the medium again, unless the player has gone since: that is the removal, not a
    // listing that failed. The player may also go while it is listed (the system's removal can
    // come between the look and the listing's open), so the listing's boxes are held until it
    // is known whether the player is still there.
    device::Relist relist() {
        return [this] {
            if (!playerFound()) {
                removed_ = true;
                return;
            }
            std::vector<platform::user::MessageBoxRequest> held;
            {
                const platform::user::MessageBoxRecorder holder;
                device::refreshDeviceList(context_, view_);
                held = holder.boxes();
            }
            if (!held.empty() && !playerFound()) {
                removed_ = true;
                return;
            }
            for (const auto& box : held)
                MessageBoxA(box.owner, box.text.c_str(),
                            box.caption.empty() ? nullptr : box.caption.c_str(), box.type);
        };
    }

    // The job of the context under a job runner, with a bar on a terminal; none after a signal.
    void runJob() {
        if (stopped()) {
            context_.jobRunning = 0;
            return;
        }
        const std::uint64_t removalsBefore = device::DeviceLink::removalsSeen();
        device::JobRunner runner(context_);
        if (!runner.start())
            return;
        const bool terminal = ::isatty(STDERR_FILENO) == 1;
        runner.runUntilClosed([&](int position) {
            if (stopped())
                runner.cancel();
            if (terminal)
                std::cerr << '\r' << progress::terminal::BarLine(runner.texts().caption, position)
                          << std::flush;
        });
        if (terminal)
            std::cerr << '\r'
                      << progress::terminal::BarLine(runner.texts().caption, runner.progress())
                      << '\n';
        // A request that met a pulled-out player may come before the system's notice of the
        // removal: either is the removal, and the player is not listed again.
        if (device::DeviceLink::removalsSeen() > removalsBefore)
            context_.skipRefresh = 1;
        if (context_.skipRefresh != 0)
            removed_ = true;
    }

    // The signal that stopped the command, 0 when none came.
    static int stopped() { return receivedSignal; }
    // A removal of the player was handled during a job, or a request met a pulled-out player.
    bool removed() const {
        return removed_ || device::DeviceLink::removalsSeen() > removalsAtStart_;
    }

    // The exit status of a command that ends with status, told truly: a signal or a removal of
    // the player overrides it, each with its one line.
    int exitStatus(int status) const {
        if (const int signal = stopped(); signal != 0) {
            std::cerr << "tavroctl: stopped by " << ::strsignal(signal) << "\n";
            return 128 + signal;
        }
        if (removed()) {
            std::cerr << "tavroctl: the player was removed\n";
            return kExitFailure;
        }
        return status;
    }

    // The connection check and a listing of the medium; false when the command cannot go on,
    // also when the status command failed (the listing then knows no free memory).
    bool connectAndList() {
        if (heldElsewhere())
            return false;
        connection_ = device::checkConnection(context_, view_);
        if (!connection_)
            return false;
        view_.statusText.clear();
        device::refreshDeviceList(context_, view_);
        if (view_.statusText == device::text::kFailToConnect)
            return false;
        // Every listing that read a status block has set the status line.
        if (view_.statusText.empty()) {
            std::cerr << "tavroctl: the player did not report the status of its media\n";
            return false;
        }
        return true;
    }

    // Whether discovery finds a player that opens.
    static bool playerFound() {
        device::DeviceLink link;
        std::array<char, device::DeviceLink::kPathCapacity> path{};
        return link.findDevicePath(velloc::interfaceClassGuid, path);
    }

    // A plugged-in player that another process holds is absent here: say so instead of the
    // failure to open it. True when no player is left for this process.
    static bool heldElsewhere() {
        const fs::path players = platform::machine::playersFolder(platform::setup::systemRoot());
        std::error_code error;
        std::vector<std::string> held;
        for (const auto& entry : fs::directory_iterator(players, error)) {
            if (!platform::machine::isPluggedIn(entry.path()))
                continue;
            const auto holder = platform::machine::playerHolder(entry.path());
            if (!holder || *holder == static_cast<long>(::getpid()))
                return false;
            held.push_back("tavroctl: the player " + entry.path().filename().string() +
                           " is in use by process " + std::to_string(*holder) + "\n");
        }
        for (const std::string& line : held)
            std::cerr << line;
        return !held.empty();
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
                    if (view_.rows[r].name == word ||
                        device::printableName(view_.rows[r].name) == word) {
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
    bool removed_ = false;
    std::uint64_t removalsAtStart_ = device::DeviceLink::removalsSeen();
    StopOnSignals stopOnSignals_;
    platform::user::ScopedModule progressModule_{"progress.dll", progress::terminal::Exports()};
};

bool isRecordingName(const std::string& name) {
    const std::string extension = device::extensionOf(device::fileNameOf(name));
    return extension == "rec" || extension == "REC";
}

// What a command would have asked, when --yes was not given.
int unconfirmed(const char* question) {
    std::cerr << "tavroctl: not done without --yes; it would ask \"" << question << "\"\n";
    return kExitFailure;
}

// Why a PC file cannot be sent, or nothing: only a regular file has a size to send.
std::optional<std::string> unsendable(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status))
        return "cannot read " + path;
    if (fs::is_directory(status))
        return path + " is a folder, not a file";
    if (!fs::is_regular_file(status))
        return path + " is not a regular file (a FIFO, socket or device has no size to send)";
    return std::nullopt;
}

}  // namespace

int listMedium(const MediumOption& medium) {
    Session session(medium.medium());
    if (Session::heldElsewhere())
        return kExitFailure;
    device::refreshDeviceList(session.context(), session.view());
    std::cout << session.view().statusText << "\n";
    for (std::size_t r = 0; r < session.view().rows.size(); ++r) {
        const auto& row = session.view().rows[r];
        std::cout << r + 1 << '\t' << device::printableName(row.name) << '\t'
                  << device::printableName(row.type) << '\t' << row.sizeText << '\n';
    }
    const bool listed = session.context().currentMediumReady != 0 &&
                        session.view().statusText != device::text::kFailToConnect;
    return listed && session.boxes() == 0 ? kExitOk : kExitFailure;
}

int upload(const UploadOptions& options) {
    Session session(options.medium.medium());
    if (!session.connectAndList())
        return kExitFailure;
    const int boxesBefore = session.boxes();
    auto selection = session.select({options.file});
    if (!selection)
        return kExitFailure;
    TransferContext& context = session.context();
    const device::SelectedFile& file = selection->front();
    fs::path target = options.destination;
    std::error_code directoryError;
    if (fs::is_directory(target, directoryError)) {
        if (!device::isUsableFileName(file.name)) {
            device::showApplicationBox(device::formatText(device::text::kUnusableName, file.name));
            return kExitFailure;
        }
        target /= file.name;
    }
    // A recording is decoded into a WAV file beside the received .rec file; a target of another
    // name would receive the recording's bytes.
    if (options.convert && isRecordingName(file.name) && !isRecordingName(target.string())) {
        std::cerr << "tavroctl: --convert decodes " << device::printableName(file.name)
                  << " into a WAV file beside a target named *.rec; give such a name or a "
                     "folder\n";
        return kExitFailure;
    }
    device::JobInputs inputs;
    inputs.deviceFile = file.name;
    inputs.pcFilePath = fs::absolute(target).string();
    inputs.convert = options.convert;
    inputs.uploadItem = file.row + 1;
    inputs.mediumCode = device::mediumCodeOf(context.currentTab + 1);
    inputs.jobMedium = context.currentMedium;
    const bool ran = device::startUpload(
        context, inputs, [&session] { session.runJob(); },
        [&options](const std::string& name) {
            if (!options.replace)
                std::cerr << "tavroctl: not done without --replace; it would ask \""
                          << device::formatText(device::text::kReplaceExisting, name) << "\"\n";
            return options.replace;
        });
    if (!ran)
        return session.exitStatus(kExitFailure);
    context.skipRefresh = 0;
    std::error_code error;
    if (session.boxes() > boxesBefore || !fs::exists(context.pcFilePath, error)) {
        // A read that ended early after a pull of the card is no error of the player: no box
        // says why, this line does.
        if (session.boxes() == boxesBefore && session.stopped() == 0 && !session.removed())
            std::cerr << "tavroctl: " << device::printableName(file.name)
                      << " did not arrive whole; nothing was written\n";
        return session.exitStatus(kExitFailure);
    }
    if (session.stopped() != 0 || session.removed())
        return session.exitStatus(kExitFailure);
    std::cout << context.pcFilePath << "\n";
    return kExitOk;
}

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
        if (session.stopped() != 0 || session.removed())
            break;
        const int boxesBefore = session.boxes();
        context.convertOnTransfer = options.convert ? 1 : 0;
        context.pcFilePath = fs::absolute(file).string();
        if (const auto problem = unsendable(file); problem || !device::measurePcFile(context)) {
            std::cerr << "tavroctl: " << problem.value_or("cannot read " + file) << "\n";
            status = kExitFailure;
            continue;
        }
        const auto outcome = device::startDownload(
            context, device::mediumCodeOf(context.currentTab + 1), [&session] { session.runJob(); },
            session.relist(),
            [&options](const std::string& listedName) {
                if (!options.replace)
                    std::cerr << "tavroctl: not done without --replace; it would ask \""
                              << device::formatText(device::text::kReplaceExisting,
                                                    device::printableName(listedName))
                              << "\"\n";
                return options.replace;
            });
        if (outcome != device::DownloadOutcome::stored || session.boxes() > boxesBefore)
            status = kExitFailure;
    }
    return session.exitStatus(status);
}

int deleteFiles(const DeleteOptions& options) {
    Session session(options.medium.medium());
    if (!session.connectAndList())
        return kExitFailure;
    const int boxesBefore = session.boxes();
    auto selection = session.select(options.files);
    if (!selection)
        return kExitFailure;
    if (!options.yes)
        return unconfirmed(device::text::kConfirmDelete);
    session.context().deleteTick = 0;
    const auto outcome = device::deleteSelectedFiles(
        session.context(), *selection, [&session] { session.runJob(); }, session.relist());
    const bool done = outcome == device::DeleteOutcome::finished && session.boxes() == boxesBefore;
    return session.exitStatus(done ? kExitOk : kExitFailure);
}

int formatMedium(const FormatOptions& options) {
    Session session(options.medium.medium());
    // A medium without a file system ("DOS format error!") is what a format is for.
    if (!session.connectAndList())
        return kExitFailure;
    const int boxesBefore = session.boxes();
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
    if (status == device::kStatusEnded)
        std::cerr << "tavroctl: the player ended the format without finishing it (status 255)\n";
    const bool done = status == device::kStatusDone && session.boxes() == boxesBefore;
    return session.exitStatus(done ? kExitOk : kExitFailure);
}

}  // namespace tavroctl
