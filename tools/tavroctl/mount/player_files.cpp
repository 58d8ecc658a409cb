/*
 * Runs the player's listings, uploads, downloads and deletes as app/device jobs on behalf of the
 * mount. Each public operation takes deviceMutex_ and calls begin, which restores kept copies and
 * lists. It then fills the shared context_ and runs a job through a JobRunner. relist rebuilds
 * media_ from the context's entries and clears stale_, and every step that changes the player sets
 * stale_ so the next read lists again. download replaces a file of the same name through a
 * PrivateFile copy, keeping it in kept_ when the new file does not arrive.
 */
#include "tools/tavroctl/mount/player_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <utility>
#include <vector>

#include "app/device/codec_call.h"
#include "app/device/command_checks.h"
#include "app/device/device_link.h"
#include "app/device/device_listing.h"
#include "app/device/job_runner.h"
#include "app/device/jobs.h"
#include "app/device/message_texts.h"
#include "app/device/outcome_table.h"
#include "app/device/pc_files.h"
#include "app/device/player_names.h"
#include "common/temporary_files.h"
#include "platform/machine/machine.h"
#include "progress/terminal_progress.h"

namespace tavroctl::mount {
namespace {

namespace fs = std::filesystem;
namespace el = device::entry_layout;

// What a program is told of each outcome of a job.
struct OutcomeError {
    device::OutcomeCode code;
    // 0 for success, otherwise the errno that a file system operation returns for that outcome.
    int error;
};
constexpr std::array<OutcomeError, device::kOutcomeCodeCount> kOutcomeErrors{{
    {device::OutcomeCode::done, 0},
    {device::OutcomeCode::cancelled, EIO},
    {device::OutcomeCode::removed, EIO},
    {device::OutcomeCode::notConnected, EIO},
    {device::OutcomeCode::cardMissing, EIO},
    {device::OutcomeCode::unformatted, EIO},
    {device::OutcomeCode::notListed, ENOENT},
    {device::OutcomeCode::noSpace, ENOSPC},
    {device::OutcomeCode::fileCount, ENOSPC},
    {device::OutcomeCode::badName, EINVAL},
    {device::OutcomeCode::tooLarge, EFBIG},
    {device::OutcomeCode::exists, EEXIST},
    {device::OutcomeCode::notConfirmed, EPERM},
    {device::OutcomeCode::brokenFile, EIO},
    {device::OutcomeCode::notStored, EIO},
    {device::OutcomeCode::playerFailed, EIO},
    {device::OutcomeCode::pcFileFailed, EIO},
    {device::OutcomeCode::conversionFailed, EIO},
}};

// errorOf indexes this table by the code's value, so every code must appear once and in enum
// order; otherwise the build fails here.
static_assert(device::listsEveryCodeInOrder(kOutcomeErrors));

int errorOf(const device::Outcome& outcome) {
    return kOutcomeErrors[static_cast<std::size_t>(outcome.code)].error;
}

// The longest base name that the directory sector carries.
constexpr std::size_t kLongestBaseName = 22;
// With kLongestBaseName, these are the limits nameRefusal uses to tell a name that is too long
// from one refused for another reason.
constexpr std::size_t kLongestExtension = 3;
// The smallest WAV file: a header without samples.
constexpr std::uintmax_t kWavHeaderBytes = 44;

// A listing's rows are not needed: the mount reads the entries from the context.
class NoView : public device::DeviceListView {
public:
    void removeAllRows() override {}
    void insertRow(int, const device::DeviceRow&) override {}
    void setListColour(std::uint32_t) override {}
    // Only the status text is kept; the rows, insertions and colour that a listing sends to its
    // view are dropped.
    void setStatusText(const std::string& text) override { statusText = text; }
    std::string statusText;
};

// The write date of an entry that the player's file system stored; entries in the PC's form
// (byte 25 is the NUL that ends their name) carry none.
std::optional<std::time_t> entryDate(const device::DirectoryEntry& entry) {
    if (entry[el::kNameTailEnd] == 0)
        return std::nullopt;
    // Bytes 22 to 25 hold a little-endian time word and date word in FAT packing. For example,
    // time 0x6C2F gives hour 13, minute 33 and second 15*2 = 30.
    const unsigned time = entry[22] | entry[23] << 8;
    const unsigned date = entry[24] | entry[25] << 8;
    std::tm parts{};
    // The date's year field counts from 1980 and tm_year counts from 1900, hence the added 80.
    parts.tm_year = static_cast<int>((date >> 9) + 80);
    parts.tm_mon = static_cast<int>(((date >> 5) & 0x0F)) - 1;
    parts.tm_mday = static_cast<int>(date & 0x1F);
    parts.tm_hour = static_cast<int>(time >> 11);
    parts.tm_min = static_cast<int>((time >> 5) & 0x3F);
    parts.tm_sec = static_cast<int>((time & 0x1F) * 2);
    // -1 lets mktime decide daylight saving, so the stored wall-clock time is read as local time.
    parts.tm_isdst = -1;
    // A month field of 0 or 13 to 15, or a day of 0, is no real date; returning nothing keeps
    // mktime from normalising it into some other day.
    if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday == 0)
        return std::nullopt;
    return std::mktime(&parts);
}

bool isWav(const std::string& name) {
    const std::string extension = device::extensionOf(name);
    return extension == "wav" || extension == "WAV";
}

}  // namespace

const PlayerFile* MediumFiles::find(const std::string& name) const {
    for (const PlayerFile& file : files)
        if (file.name == name)
            return &file;
    return nullptr;
}

const PlayerFile* MediumFiles::findSameFile(const std::string& name) const {
    for (const PlayerFile& file : files)
        if (device::sameListedName(file.name, name))
            return &file;
    return nullptr;
}

// A name is accepted only when storedNameOf gives it back unchanged and it is usable. Otherwise
// the lengths decide: "notes.text" has a 4-letter extension and gets ENAMETOOLONG, while a name
// within both limits that is still refused gets EINVAL.
int nameRefusal(const std::string& name) {
    if (const auto stored = device::storedNameOf(name);
        stored && *stored == name && device::isUsableFileName(name))
        return 0;
    const auto dot = name.rfind('.');
    // Without a dot the whole name is the base and the extension is empty.
    const std::size_t base = dot == std::string::npos ? name.size() : dot;
    const std::size_t extension = dot == std::string::npos ? 0 : name.size() - dot - 1;
    return base > kLongestBaseName || extension > kLongestExtension ? ENAMETOOLONG : EINVAL;
}

// The installed presenter prints each message to stderr and answers IDOK at once, so a job that
// asks the user never waits for input. currentTab is the medium minus one, matching the tab index
// the context keeps.
PlayerFiles::PlayerFiles(int listedMedium)
    : progressModule_("progress.dll", progress::terminal::Exports()) {
    previousPresenter_ = platform::user::setMessageBoxPresenter(
        [](const platform::user::MessageBoxRequest& request) {
            std::cerr << "tavroctl mount: " << request.text << std::endl;
            return IDOK;
        });
    context_.currentMedium = listedMedium;
    context_.currentTab = listedMedium - 1;
    context_.jobMedium = listedMedium;
    platform::machine::bootMachine();
}

PlayerFiles::~PlayerFiles() {
    {
        // Under the device lock, kept copies get one last try and whatever stays is saved to disk,
        // before the machine goes down.
        std::lock_guard lock(deviceMutex_);
        restoreKept();
        saveUnrestored();
    }
    // The teardown runs opposite to the constructor: jobs, then the machine, then the message
    // presenter.
    device::JobRunner::waitForAbandonedJobs();
    platform::machine::shutDownMachine();
    platform::user::setMessageBoxPresenter(previousPresenter_);
}

// With convert, "talk.wav" or "talk.WAV" arrives as "talk.rec"; any other name arrives unchanged.
std::string PlayerFiles::sentName(const std::string& name, bool convert) {
    if (convert && isWav(name))
        return name.substr(0, name.size() - 3) + "rec";
    return name;
}

void PlayerFiles::startCommand() {
    context_.skipRefresh = 0;
}

// Runs the job already set up in context_. The cancel callback is polled from the runner's loop,
// and the first true answer cancels the job.
void PlayerFiles::runJob(const UploadWatch& watch) {
    device::JobRunner runner(context_);
    runner.watchUpload(watch.written);
    if (runner.start())
        runner.runUntilClosed([&](int) {
            if (watch.cancelled && watch.cancelled())
                runner.cancel();
        });
}

int PlayerFiles::relist() {
    // stale_ is set first, so a failed listing leaves the listing marked stale. mediumSectors is
    // cleared so that a medium which does not answer reads as absent.
    stale_ = true;
    context_.mediumSectors = {};
    NoView view;
    // Every medium's files are read whether the listed medium is in the player or not; a
    // listing that failed, also one that met a pulled-out player, is not the player's media,
    // and the next operation must list again.
    const device::Outcome listing = device::refreshDeviceList(context_, view);
    // A missing card still counts as a listing: the media that answered are used, and the missing
    // one shows as not present.
    if (!listing.succeeded() && listing.code != device::OutcomeCode::cardMissing)
        return EIO;
    // The listing is built aside and swapped in under listingMutex_, so media() never serves a
    // half-built listing.
    Media listedNow{};
    for (int m = device::kFlash; m <= device::kMmc; ++m) {
        MediumFiles& medium = listedNow[static_cast<std::size_t>(m)];
        medium = {};
        medium.present = context_.mediumSectors[m] != 0;
        if (!medium.present)
            continue;
        // Widened to 64 bits before multiplying, so a large sector count cannot overflow 32 bits.
        medium.totalBytes = std::uint64_t{context_.mediumSectors[m]} * device::kSectorBytes;
        medium.freeBytes = context_.freeMemory[m];
        for (int p = 0; p < context_.listedCount[m]; ++p) {
            const auto& entry = context_.entries[m][static_cast<std::size_t>(p)];
            PlayerFile file{device::listedNameOf(entry), device::entrySize(entry), 0};
            // A name that cannot be a file name here, or a second file of one name, stays
            // out of the folder.
            if (!device::isUsableFileName(file.name) || medium.find(file.name) != nullptr)
                continue;
            // An entry without a stored date gets 0.
            file.date = entryDate(entry).value_or(0);
            medium.files.push_back(std::move(file));
        }
    }
    std::lock_guard lock(listingMutex_);
    media_ = std::move(listedNow);
    stale_ = false;
    return 0;
}

// Lists again only when stale. Callers hold deviceMutex_, which by the header's rule is enough to
// read media_ without listingMutex_.
int PlayerFiles::listed(Media& into) {
    if (stale_)
        if (const int error = relist())
            return error;
    into = media_;
    return 0;
}

int PlayerFiles::begin(Media& into) {
    // Copies waiting to go back are sent only after a listing succeeds. The second listing then
    // gives the result as it is after any restore.
    startCommand();
    if (!kept_.empty() && listed(into) == 0)
        restoreKept();
    startCommand();
    return listed(into);
}

int PlayerFiles::media(Media& into, bool fresh) {
    // A listing that is still good is served while a job runs.
    if (!fresh) {
        std::lock_guard lock(listingMutex_);
        if (!stale_) {
            into = media_;
            return 0;
        }
    }
    std::lock_guard lock(deviceMutex_);
    if (fresh)
        stale_ = true;
    return begin(into);
}

int PlayerFiles::upload(int medium, const std::string& name, const fs::path& target,
                        const UploadWatch& watch) {
    std::lock_guard lock(deviceMutex_);
    Media media;
    if (const int error = begin(media))
        return error;
    return uploadListed(medium, name, target, watch);
}

// Expects deviceMutex_ to be held; download also calls it to copy a file that it is about to
// replace.
int PlayerFiles::uploadListed(int medium, const std::string& name, const fs::path& target,
                              const UploadWatch& watch) {
    startCommand();
    Media media;
    if (const int error = listed(media))
        return error;
    const PlayerFile* file = media[static_cast<std::size_t>(medium)].find(name);
    if (file == nullptr)
        return ENOENT;
    // The file's position among the entries the listing kept.
    int position = 0;
    for (int p = 0; p < context_.listedCount[medium]; ++p)
        if (device::listedNameOf(context_.entries[medium][static_cast<std::size_t>(p)]) == name) {
            position = p + 1;
            break;
        }
    context_.currentDeviceFile = name;
    context_.pcFilePath = target.string();
    context_.convertOnTransfer = 0;
    context_.proceed = 1;
    context_.replaceConfirmed = 0;
    context_.uploadItem = position;
    context_.mediumCode = device::mediumCodeOf(medium);
    context_.jobMedium = medium;
    context_.jobKind = device::JobKind::upload;
    context_.jobRunning = 1;
    runJob(watch);
    const device::Outcome outcome = context_.jobOutcome;
    context_.skipRefresh = 0;
    std::error_code error;
    const auto size = fs::file_size(target, error);
    // Success needs a good outcome, a readable target and the listed size. A job that reports
    // success but leaves, say, 4000 bytes for a 4096-byte file gives EIO and forces a new listing.
    if (!outcome.succeeded() || error || size != file->size) {
        stale_ = true;
        return outcome.succeeded() ? EIO : errorOf(outcome);
    }
    return 0;
}

int PlayerFiles::download(int medium, const fs::path& source, bool convert) {
    std::lock_guard lock(deviceMutex_);
    Media media;
    if (const int error = begin(media))
        return error;
    const MediumFiles& files = media[static_cast<std::size_t>(medium)];
    if (!files.present)
        return EIO;
    const std::string arriving = sentName(source.filename().string(), convert);
    // Once the new file is stored, a copy of an older one of its name that waits to go back is
    // not wanted any more.
    const auto forgetKept = [&] {
        std::erase_if(kept_, [&](const KeptFile& kept) {
            return kept.medium == medium &&
                   device::sameListedName(kept.copy->path().filename().string(), arriving);
        });
    };
    // Whatever the case of the new name, the player replaces a file it takes for the same one:
    // that file is copied first.
    const PlayerFile* old = files.findSameFile(arriving);
    if (old == nullptr) {
        const int error = sendFile(medium, source, convert);
        if (error == 0)
            forgetKept();
        return error;
    }
    // Every check runs before anything is deleted, so a refused file leaves the old one on the
    // player.
    if (const int refused = replaceRefusal(medium, *old, source, convert))
        return refused;
    const std::string replaced = old->name;
    // The copy lies under the old name in its own private folder, so it can go back under that
    // name.
    auto copy = std::make_unique<PrivateFile>(replaced);
    if (!copy->valid())
        return EIO;
    if (const int error = uploadListed(medium, replaced, copy->path(), {}))
        return error;
    if (const int error = removeListed(medium, replaced))
        return error;
    const int error = sendFile(medium, source, convert);
    if (error == 0) {
        forgetKept();
        return 0;
    }
    std::cerr << "tavroctl mount: the replaced " << replaced
              << " is kept on the PC and goes back to the player" << std::endl;
    kept_.push_back({medium, std::move(copy)});
    // Tried at once; whatever cannot go back yet stays in kept_ for the next begin or for the
    // destructor.
    restoreKept();
    return error;
}

int PlayerFiles::replaceRefusal(int medium, const PlayerFile& old, const fs::path& source,
                                bool convert) {
    // A name that the player cannot store is refused before anything is measured.
    if (!device::storedNameOf(sentName(source.filename().string(), convert)))
        return EINVAL;
    // The download's own checks, on the medium as it is once old is deleted: its entry is gone
    // and at least its bytes are free.
    device::TransferContext after = context_;
    // after is a copy, so the checks see the room that deleting old would free without changing
    // context_. For example, 1000 free bytes plus an old size of 300 gives the check 1300.
    after.currentMedium = medium;
    after.pcFilePath = source.string();
    after.convertOnTransfer = convert ? 1 : 0;
    if (!device::measurePcFile(after))
        return EIO;
    after.freeMemory[medium] += old.size;
    // The guard keeps the entry count from going below zero.
    if (after.entryCount[medium] > 0)
        --after.entryCount[medium];
    const auto refused = device::downloadRefusal(after, device::mediumCodeOf(medium));
    if (!refused)
        return 0;
    // The refusal's message goes through the installed presenter, that is, to stderr.
    device::present(*refused);
    return errorOf(*refused);
}

void PlayerFiles::restoreKept() {
    // Lists again before each kept file, so each send sees the player as the previous one left it.
    // A failed listing ends the pass and leaves the rest in kept_.
    for (auto kept = kept_.begin(); kept != kept_.end();) {
        startCommand();
        Media media;
        if (listed(media) != 0)
            return;
        const MediumFiles& files = media[static_cast<std::size_t>(kept->medium)];
        const std::string name = kept->copy->path().filename().string();
        // A medium that is away, or a file of the name that came since, leaves it for later.
        if (!files.present || files.findSameFile(name) != nullptr ||
            sendFile(kept->medium, kept->copy->path(), false) != 0) {
            ++kept;
            continue;
        }
        std::cerr << "tavroctl mount: " << name << " is back on the player" << std::endl;
        kept = kept_.erase(kept);
    }
}

void PlayerFiles::saveUnrestored() {
    // Each copy gets its own lasting folder: release keeps the folder once the copy succeeded, and
    // when the copy fails the folder goes and only the message stays.
    for (const KeptFile& kept : kept_) {
        common::TemporaryFolder folder("tavro-kept");
        std::error_code error;
        const fs::path target = folder.path() / kept.copy->path().filename();
        if (folder.valid() && fs::copy_file(kept.copy->path(), target, error)) {
            folder.release();
            std::cerr << "tavroctl mount: " << target.filename().string()
                      << " could not go back to the player; it is kept in " << target.string()
                      << std::endl;
        } else {
            std::cerr << "tavroctl mount: " << kept.copy->path().filename().string()
                      << " could not go back to the player nor be kept" << std::endl;
        }
    }
    // The private copies and their folders go with the cleared entries.
    kept_.clear();
}

int PlayerFiles::sendFile(int medium, const fs::path& source, bool convert) {
    const std::string name = source.filename().string();
    const std::string arriving = sentName(name, convert);
    std::error_code error;
    // The PC file's length, compared after the send only when no conversion renamed the file.
    const auto length = fs::file_size(source, error);
    if (error)
        return EIO;
    startCommand();
    context_.currentMedium = medium;
    context_.currentTab = medium - 1;
    context_.pcFilePath = source.string();
    context_.convertOnTransfer = convert ? 1 : 0;
    if (!device::measurePcFile(context_))
        return EIO;
    // Set before the job, so a failure in any later step leaves the listing stale.
    stale_ = true;
    // The listing after the job is the one that shows whether the file arrived.
    int listedAfter = EIO;
    // The job runs through runJob, and the listing afterwards comes through relist. listedAfter
    // stays EIO when that callback is not reached.
    const device::Outcome outcome = device::startDownload(
        context_, device::mediumCodeOf(medium), [this] { runJob(); },
        [this, &listedAfter] { listedAfter = relist(); });
    if (!outcome.succeeded())
        return errorOf(outcome);
    if (listedAfter != 0)
        return EIO;
    // Reads media_ directly: the listing callback has just rebuilt it.
    const PlayerFile* sent = media_[static_cast<std::size_t>(medium)].find(arriving);
    if (sent == nullptr || (arriving == name && sent->size != length))
        return EIO;
    return 0;
}

int PlayerFiles::remove(int medium, const std::string& name) {
    std::lock_guard lock(deviceMutex_);
    Media media;
    if (const int error = begin(media))
        return error;
    return removeListed(medium, name);
}

int PlayerFiles::removeListed(int medium, const std::string& name) {
    startCommand();
    Media media;
    if (const int error = listed(media))
        return error;
    if (media[static_cast<std::size_t>(medium)].find(name) == nullptr)
        return ENOENT;
    // row is 0-based here, unlike the 1-based upload position.
    int row = -1;
    for (int p = 0; p < context_.listedCount[medium]; ++p)
        if (device::listedNameOf(context_.entries[medium][static_cast<std::size_t>(p)]) == name) {
            row = p;
            break;
        }
    if (row < 0)
        return ENOENT;
    context_.currentMedium = medium;
    context_.currentTab = medium - 1;
    context_.deleteTick = 0;
    stale_ = true;
    int listedAfter = EIO;
    const auto outcome = device::deleteSelectedFiles(
        context_,
        {{row,
          device::formatDeviceRow(context_.entries[medium][static_cast<std::size_t>(row)]).name}},
        [this] { runJob(); }, [this, &listedAfter] { listedAfter = relist(); });
    // When the listing callback failed or never ran, one more listing is tried, because only a
    // fresh listing can show whether the file is gone.
    if (listedAfter != 0 && relist() != 0)
        return EIO;
    if (!outcome.succeeded())
        return errorOf(outcome);
    // The delete counts only when the name is absent from the new listing, whatever the outcome
    // said.
    if (media_[static_cast<std::size_t>(medium)].find(name) != nullptr)
        return EIO;
    return 0;
}

int PlayerFiles::decode(const fs::path& recording, const fs::path& wav) {
    std::lock_guard lock(deviceMutex_);
    std::ifstream in(recording, std::ios::binary);
    char selector = 0;
    // The recording's first byte picks the decoder; an empty file gives EIO.
    if (!in.get(selector))
        return EIO;
    startCommand();
    const int result = device::callCodec(device::kCodecLibrary,
                                         device::decoderFor(static_cast<std::uint8_t>(selector)),
                                         recording.string(), wav.string());
    std::error_code error;
    const auto size = fs::file_size(wav, error);
    // A result of 0 counts as failure, and so does a WAV shorter than kWavHeaderBytes, which has
    // no complete header.
    if (result == 0 || error || size < kWavHeaderBytes)
        return EIO;
    return 0;
}

}  // namespace tavroctl::mount
