#include "tools/tavroctl/device_commands.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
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
#include "app/device/stop_on_signals.h"
#include "app/device/upload_start.h"
#include "common/temporary_files.h"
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

// One command's run: the machine, message boxes on stderr, the progress component of the
// codec library, and the context of the main program. A command learns how it went from the
// outcomes of the listing and the jobs, and ends with the exit status of the last of them.
// SIGINT, SIGTERM and SIGHUP stop a job between two pieces of its transfer and a conversion as
// Esc does: the job ends as a cancelled one (nothing half-written is kept). A signal that comes
// once the job's work is done stops nothing, and the command tells the result.
class Session {
public:
    explicit Session(int medium) {
        previous_ = platform::user::setMessageBoxPresenter(platform::user::presentOnStderr);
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
            device::Outcome listing;
            {
                const platform::user::MessageBoxRecorder holder;
                listing = device::refreshDeviceList(context_, view_);
                held = holder.boxes();
            }
            if (!listing.succeeded() && !playerFound()) {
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
            context_.jobOutcome = device::failure(device::OutcomeCode::cancelled);
            return;
        }
        const std::uint64_t removalsBefore = device::DeviceLink::removalsSeen();
        device::JobRunner runner(context_);
        if (!runner.start())
            return;
        const device::StopCallback stopJob(stop_, [&runner] { runner.cancel(); });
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
        // A request that met a pulled-out player may come before the system's notice of the
        // removal: either is the removal, and the player is not listed again.
        if (device::DeviceLink::removalsSeen() > removalsBefore)
            context_.skipRefresh = 1;
        if (context_.skipRefresh != 0)
            removed_ = true;
    }

    // The signal that came, 0 when none did.
    static int stopped() { return device::StopOnSignals::received(); }

    // The exit status of a command that ended with outcome, told truly: a command that did not
    // do all it says was stopped by a signal or by the player's removal when one of them came,
    // each told in its one line; any other failure without a message of its own is named.
    int exit(device::Outcome outcome, bool told = false) const {
        if (!outcome.succeeded()) {
            if (stopped() != 0)
                outcome = device::failure(device::OutcomeCode::cancelled);
            else if (removed())
                outcome = device::failure(device::OutcomeCode::removed);
            else if (!told)
                tell(outcome);
        }
        return exitStatusOf(outcome, stopped());
    }

    // A removal of the player was handled during a job, or a request met a pulled-out player.
    bool removed() const {
        return removed_ || device::DeviceLink::removalsSeen() > removalsAtStart_;
    }

    // Names a failure in one line on stderr: what the wire did to a real player's transfer,
    // which no message of the job names, or, for a failure that showed no message box of its
    // own, what the outcome says.
    static void tell(const device::Outcome& outcome) {
        if (outcome.succeeded() || outcome.code == device::OutcomeCode::cancelled ||
            outcome.code == device::OutcomeCode::removed)
            return;
        if (const auto fault = platform::machine::takeRealPlayerTransferFault(); !fault.empty()) {
            std::cerr << "tavroctl: " << fault << "\n";
            return;
        }
        if (outcome.box != device::BoxKind::none)
            return;
        std::cerr << "tavroctl: "
                  << (outcome.message.empty() ? device::describe(outcome.code) : outcome.message)
                  << "\n";
    }

    // The connection check and a listing of the medium, or the outcome that ends the command.
    // A medium without a file system is listed: formatting it is what a command may be for.
    std::optional<device::Outcome> connectAndList() {
        if (auto held = heldElsewhere())
            return device::failure(device::OutcomeCode::notConnected, *held);
        connection_ = device::checkConnection(context_, view_);
        if (!connection_)
            return device::failure(device::OutcomeCode::notConnected);
        const device::Outcome listing = device::refreshDeviceList(context_, view_);
        if (listing.succeeded() || listing.code == device::OutcomeCode::unformatted ||
            listing.code == device::OutcomeCode::cardMissing)
            return std::nullopt;
        return listing;
    }

    // Whether discovery finds a player that opens.
    static bool playerFound() {
        device::DeviceLink link;
        std::array<char, device::DeviceLink::kPathCapacity> path{};
        return link.findDevicePath(velloc::interfaceClassGuid, path);
    }

    // A plugged-in player that another process holds is absent here: what to say instead of
    // the failure to open it, when no player is left for this process.
    static std::optional<std::string> heldElsewhere() {
        const fs::path players = platform::machine::playersFolder(platform::setup::systemRoot());
        std::error_code error;
        std::string held;
        for (const auto& entry : fs::directory_iterator(players, error)) {
            if (!platform::machine::isPluggedIn(entry.path()))
                continue;
            const auto holder = platform::machine::playerHolder(entry.path());
            if (!holder || *holder == static_cast<long>(::getpid()))
                return std::nullopt;
            if (!held.empty())
                held += "\ntavroctl: ";
            held += "the player " + entry.path().filename().string() + " is in use by process " +
                    std::to_string(*holder);
        }
        if (held.empty())
            return std::nullopt;
        return held;
    }

    // The rows that words name: a 1-based position, a listed name or a row's label; nothing
    // when one of them names no row.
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
                    if (view_.rows[r].listedName == word || view_.rows[r].name == word ||
                        device::printableName(view_.rows[r].listedName) == word) {
                        row = static_cast<int>(r);
                        break;
                    }
            }
            if (!row)
                return std::nullopt;
            selection.push_back({*row, view_.rows[static_cast<std::size_t>(*row)].name});
        }
        return selection;
    }

private:
    platform::user::MessageBoxPresenter previous_;
    TransferContext context_;
    CollectedList view_;
    std::optional<device::Connection> connection_;
    bool removed_ = false;
    std::uint64_t removalsAtStart_ = device::DeviceLink::removalsSeen();
    device::CancellationToken stop_;
    device::StopOnSignals stopOnSignals_{stop_};
    platform::user::ScopedModule progressModule_{"progress.dll", progress::terminal::Exports()};
};

bool isRecordingName(const std::string& name) {
    const std::string extension = device::extensionOf(device::fileNameOf(name));
    return extension == "rec" || extension == "REC";
}

// A word that names no file of the listing.
device::Outcome notListed() {
    return device::presented(device::failure(device::OutcomeCode::notListed,
                                             device::text::kNoDeviceSelection,
                                             device::BoxKind::application));
}

// What a command would have asked, when --yes was not given.
device::Outcome unconfirmed(const char* question) {
    return device::failure(
        device::OutcomeCode::notConfirmed,
        std::string("not done without --yes; it would ask \"") + question + "\"");
}

// What a command would have asked before replacing name, when --replace was not given.
std::string withoutReplace(const std::string& name) {
    return "not done without --replace; it would ask \"" +
           device::formatText(device::text::kReplaceExisting, name) + "\"";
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
    if (auto held = Session::heldElsewhere())
        return session.exit(device::failure(device::OutcomeCode::notConnected, *held));
    const device::Outcome listing = device::refreshDeviceList(session.context(), session.view());
    std::cout << session.view().statusText << "\n";
    for (std::size_t r = 0; r < session.view().rows.size(); ++r) {
        const auto& row = session.view().rows[r];
        std::cout << r + 1 << '\t' << device::printableName(row.listedName) << '\t'
                  << device::printableName(row.type) << '\t' << row.sizeText << '\n';
    }
    return session.exit(listing);
}

int upload(const UploadOptions& options) {
    Session session(options.medium.medium());
    if (const auto ended = session.connectAndList())
        return session.exit(*ended);
    auto selection = session.select({options.file});
    if (!selection)
        return session.exit(notListed());
    TransferContext& context = session.context();
    const device::SelectedFile& file = selection->front();
    const std::string& listedName =
        session.view().rows[static_cast<std::size_t>(file.row)].listedName;
    fs::path target = options.destination;
    std::error_code directoryError;
    if (fs::is_directory(target, directoryError)) {
        if (!device::isUsableFileName(listedName))
            return session.exit(device::presented(
                device::failure(device::OutcomeCode::badName,
                                device::formatText(device::text::kUnusableName, listedName),
                                device::BoxKind::application)));
        target /= listedName;
    }
    // A recording is decoded into a WAV file beside the received .rec file; a target of another
    // name would receive the recording's bytes.
    if (options.convert && isRecordingName(listedName) && !isRecordingName(target.string()))
        return session.exit(device::failure(
            device::OutcomeCode::badName,
            "--convert decodes " + device::printableName(listedName) +
                " into a WAV file beside a target named *.rec; give such a name or a folder"));
    device::JobInputs inputs;
    inputs.deviceFile = file.name;
    inputs.pcFilePath = fs::absolute(target).string();
    inputs.convert = options.convert;
    // The decoded WAV file asks the consent that the upload of a file of its name asks.
    if (options.convert && isRecordingName(listedName)) {
        const std::string wav = inputs.pcFilePath.substr(0, inputs.pcFilePath.size() - 3) + "wav";
        const std::string wavName = fs::path(wav).filename().string();
        switch (device::judgeUploadTarget(wav)) {
            case device::UploadTarget::refused:
                return session.exit(device::presented(
                    device::failure(device::OutcomeCode::pcFileFailed,
                                    device::formatText(device::text::kCannotAccess, wavName),
                                    device::BoxKind::application)));
            case device::UploadTarget::existing:
                if (!options.replace)
                    return session.exit(
                        device::failure(device::OutcomeCode::exists, withoutReplace(wavName)));
                break;
            case device::UploadTarget::free:
                break;
        }
        inputs.decodedWavTarget =
            options.replace ? device::DecodedWavTarget::replace : device::DecodedWavTarget::keep;
    }
    inputs.uploadItem = file.row + 1;
    inputs.mediumCode = device::mediumCodeOf(context.currentTab + 1);
    inputs.jobMedium = context.currentMedium;
    std::string declined;
    device::Outcome outcome = device::startUpload(
        context, inputs, [&session] { session.runJob(); },
        [&options, &declined](const std::string& name) {
            if (!options.replace)
                declined = withoutReplace(name);
            return options.replace;
        });
    context.skipRefresh = 0;
    if (outcome.code == device::OutcomeCode::exists)
        outcome.message = declined;
    // A read that ended early after a pull of the card is no error of the player: no box says
    // why, this line does.
    if (outcome.code == device::OutcomeCode::cardMissing)
        outcome.message =
            device::printableName(listedName) + " did not arrive whole; nothing was written";
    const int status = session.exit(outcome);
    if (status == kExitOk)
        std::cout << context.pcFilePath << "\n";
    return status;
}

int download(const DownloadOptions& options) {
    // A WAV file is encoded into a recording in a temporary folder.
    if (options.convert)
        if (const auto problem = common::temporaryFolderProblem()) {
            std::cerr << "tavroctl: " << *problem << "\n";
            return kExitFailure;
        }
    Session session(options.medium.medium());
    if (const auto ended = session.connectAndList())
        return session.exit(*ended);
    TransferContext& context = session.context();
    if (context.currentMediumReady == 0)
        return session.exit(device::presented(device::failure(device::OutcomeCode::cardMissing,
                                                              device::text::kNoFlashCard,
                                                              device::BoxKind::application)));
    // The first failure is the command's: each file is one job, re-listed in between.
    std::optional<device::Outcome> failed;
    for (const std::string& file : options.files) {
        if (Session::stopped() != 0) {
            failed = failed.value_or(device::failure(device::OutcomeCode::cancelled));
            break;
        }
        context.convertOnTransfer = options.convert ? 1 : 0;
        context.pcFilePath = fs::absolute(file).string();
        device::Outcome outcome;
        std::string declined;
        if (const auto problem = unsendable(file); problem || !device::measurePcFile(context)) {
            outcome = device::failure(device::OutcomeCode::pcFileFailed,
                                      problem.value_or("cannot read " + file));
        } else {
            outcome = device::startDownload(
                context, device::mediumCodeOf(context.currentTab + 1),
                [&session] { session.runJob(); }, session.relist(),
                [&options, &declined](const std::string& listedName) {
                    if (!options.replace)
                        declined = withoutReplace(device::printableName(listedName));
                    return options.replace;
                });
            if (outcome.code == device::OutcomeCode::exists)
                outcome.message = declined;
        }
        // Each failure is told as it happens, unless the signal or the removal that ends the
        // command is its cause; the first is the command's.
        if (Session::stopped() == 0 && !session.removed())
            Session::tell(outcome);
        if (!outcome.succeeded() && !failed)
            failed = outcome;
        if (outcome.code == device::OutcomeCode::removed || session.removed())
            break;
    }
    return session.exit(failed.value_or(device::Outcome{}), true);
}

int deleteFiles(const DeleteOptions& options) {
    Session session(options.medium.medium());
    if (const auto ended = session.connectAndList())
        return session.exit(*ended);
    auto selection = session.select(options.files);
    if (!selection)
        return session.exit(notListed());
    if (!options.yes)
        return session.exit(unconfirmed(device::text::kConfirmDelete));
    session.context().deleteTick = 0;
    return session.exit(device::deleteSelectedFiles(
        session.context(), *selection, [&session] { session.runJob(); }, session.relist()));
}

int formatMedium(const FormatOptions& options) {
    Session session(options.medium.medium());
    if (const auto ended = session.connectAndList())
        return session.exit(*ended);
    TransferContext& context = session.context();
    if (context.currentMediumReady == 0)
        return session.exit(device::presented(device::failure(device::OutcomeCode::cardMissing,
                                                              device::text::kNoCurrentCard,
                                                              device::BoxKind::application)));
    if (!options.yes)
        return session.exit(unconfirmed(device::text::kConfirmFormat));
    context.jobKind = device::JobKind::format;
    context.jobRunning = 1;
    session.runJob();
    device::Outcome outcome = context.jobOutcome;
    device::finishJob(context, session.relist());
    if (context.deleteProgress() == device::kStatusEnded)
        outcome.message = "the player ended the format without finishing it (status 255)";
    return session.exit(outcome);
}

}  // namespace tavroctl
