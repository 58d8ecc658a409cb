// The player's media against a model of what they must hold: random sequences of writes,
// deletes, reads, formats and card changes, some of them cut by a removal of the player or of a
// card in mid-transfer. After every step the listing must show exactly the model's files, every
// file of the media the step touched must read back byte for byte, and fsck.fat -n must find
// those images clean. A write that was cut leaves either the old file or, only when all of its
// bytes had reached the player, the new one; a completed file is never lost or changed.
//
// TAVRO_MODEL_STEPS and TAVRO_MODEL_SEED run a longer or another sequence (see the end).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/player_folders.h"
#include "platform/machine/player_settings.h"
#include "player/fat_geometry.h"
#include "player/faults.h"
#include "player/player_folder.h"
#include "tests/player/player_harness.h"

namespace player::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kMediumMiB = 1;
constexpr std::size_t kMaxFileBytes = 12000;
constexpr int kFullCheckEvery = 50;

// Names as the PC writes them: short, long, with and without extension, and two that differ
// only in case (the second replaces the first).
const std::vector<std::string> kNames{
    "a.mp3",      "song.mp3",     "SONG.MP3",     "voice.rec", "x", "Long song name 1.mp3",
    "Memo 2.mp3", "12345678.abc", "abcdefghi.mp3"};

std::string upperCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A listed name without the padding of the PC's form (spaces after a base name of 8 or more
// characters, an empty extension), so names compare by what they say.
std::string trimmed(const std::string& shown) {
    std::string text = shown;
    text.erase(text.find_last_not_of(' ') + 1);
    if (const auto dot = text.rfind('.'); dot != std::string::npos) {
        const auto baseEnd = text.find_last_not_of(' ', dot == 0 ? 0 : dot - 1);
        text.erase(baseEnd == std::string::npos ? 0 : baseEnd + 1, dot - (baseEnd + 1));
    }
    return text;
}

std::string shownName(const Bytes& entry) {
    return trimmed(Host::displayName(entry));
}

// The name the PC listing shows for a file written under name.
std::string listedName(const std::string& name) {
    const Bytes sector = pcDirectorySector(name, 0);
    return shownName(Bytes(sector.begin(), sector.begin() + 32));
}

struct StoredFile {
    std::string name;
    Bytes bytes;
};

// A medium's files, by upper-case name.
using MediumModel = std::map<std::string, StoredFile>;

// A write cut by a removal after all its bytes had moved: the file may hold either.
struct Uncertain {
    StoredFile written;
    std::optional<StoredFile> before;
};

class MediaModel {
public:
    MediaModel(std::uint32_t seed, int steps) : random_(seed), steps_(steps) {}

    void run() {
        folder_ = machine_.attach("p1", kMediumMiB);
        platform::machine::insertCard(machine_.root(), "p1", Medium::smc, kMediumMiB, false);
        media_[Medium::flash];
        media_[Medium::smc];
        plugIn();
        for (step_ = 1; step_ <= steps_ && !::testing::Test::HasFailure(); ++step_) {
            touched_.clear();
            const int choice = pick(100);
            if (choice < 40)
                write();
            else if (choice < 55)
                remove();
            else if (choice < 75)
                read();
            else if (choice < 80)
                format();
            else
                changeCard();
            device_->setFaults(FaultPlan{});
            if (step_ % kFullCheckEvery == 0 || step_ == steps_)
                touched_ = {Medium::flash, Medium::smc, Medium::mmc};
            verify();
        }
    }

private:
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
    template <typename Container>
    const auto& any(const Container& items) {
        auto it = items.begin();
        std::advance(it, pick(static_cast<int>(items.size())));
        return *it;
    }
    fs::path image(Medium m) const { return folder_ / imageFileName(m); }
    bool present(Medium m) const { return media_.contains(m); }
    std::vector<Medium> presentMedia() const {
        std::vector<Medium> list;
        for (const auto& [m, files] : media_)
            list.push_back(m);
        return list;
    }
    std::string where() const {
        std::ostringstream text;
        text << "step " << step_ << " (" << log_.str() << ")";
        return text.str();
    }

    void plugIn() {
        host_.reset();
        device_ = platform::machine::openEmulatedPlayer(folder_);
        device_->setFaults(FaultPlan{});
        host_ = std::make_unique<Host>(*device_);
    }

    // After an injected removal: the player is plugged in again, a pulled card leaves the model
    // for the "removed" shelf.
    void afterRemoval(const FaultPlan& plan) {
        if (plan.removalTarget == RemovalTarget::player) {
            if (!platform::machine::isPluggedIn(folder_)) {
                markPluggedIn(folder_);
                plugIn();
            }
            return;
        }
        const Medium slot = plan.removalTarget == RemovalTarget::smc ? Medium::smc : Medium::mmc;
        if (present(slot) && !fs::exists(image(slot))) {
            shelve(slot);
            checkClean(removedCardPath(folder_, slot));
        }
    }

    // The model of a card taken out of its slot goes with it.
    void shelve(Medium slot) {
        std::optional<Uncertain> pending;
        if (auto it = uncertain_.find(slot); it != uncertain_.end()) {
            pending = std::move(it->second);
            uncertain_.erase(it);
        }
        shelf_[slot] = {std::move(media_[slot]), std::move(pending)};
        media_.erase(slot);
    }

    // A removal of the player or of a card at a random byte of a transfer of total bytes.
    FaultPlan removalPlan(Medium medium, std::size_t total) {
        FaultPlan plan;
        plan.removeAt = static_cast<std::uint32_t>(pick(static_cast<int>(total) + 1));
        const int target = pick(10);
        if (target < 5)
            plan.removalTarget = RemovalTarget::player;
        else if (target < 8 && isCard(medium))
            plan.removalTarget = medium == Medium::smc ? RemovalTarget::smc : RemovalTarget::mmc;
        else
            plan.removalTarget = pick(2) == 0 ? RemovalTarget::smc : RemovalTarget::mmc;
        log_ << " removal at " << *plan.removeAt << " of " << total << " target "
             << static_cast<int>(plan.removalTarget);
        return plan;
    }

    enum class Fate { written, kept, either };

    // What a write of total bytes (data and directory sector, 512 bytes a transfer) must leave
    // behind under a removal plan. The player commits a file when its directory sector arrives;
    // a removal of the player cuts the bus at the planned byte, a card pulled from its slot lets
    // the transfer that reached the planned byte finish first.
    static Fate fateOfWrite(Medium medium, const FaultPlan& plan, std::size_t total) {
        if (!plan.removeAt || *plan.removeAt > total)
            return Fate::written;
        const std::size_t at = *plan.removeAt;
        if (plan.removalTarget == RemovalTarget::player)
            return at < total ? Fate::kept : Fate::either;
        const Medium slot = plan.removalTarget == RemovalTarget::smc ? Medium::smc : Medium::mmc;
        if (slot != medium)
            return Fate::written;
        // The card goes after the transfer in which the planned byte moves (the first, for 0).
        const std::size_t transferOfRemoval = std::max<std::size_t>(1, (at + 511) / 512);
        return transferOfRemoval < total / 512 ? Fate::kept : Fate::either;
    }

    void write() {
        const Medium medium = any(presentMedia());
        const std::string& name = any(kNames);
        const std::size_t size = pick(5) == 0 ? pick(3) * 512 : pick(kMaxFileBytes + 1);
        Bytes content = patternBytes(size, static_cast<std::uint32_t>(random_()));
        const std::size_t total = (size + 511) / 512 * 512 + 512;
        const bool cut = pick(4) == 0;
        log_.str("");
        log_ << "write " << name << " of " << size << " to " << mediumName(medium);
        FaultPlan plan;
        if (cut) {
            plan = removalPlan(medium, total);
            device_->setFaults(plan);
        }
        touched_.insert(medium);
        const usb::UsbStatus status = host_->writeFile(medium, name, content);
        MediumModel& files = media_[medium];
        const std::string key = upperCase(name);
        StoredFile written{name, std::move(content)};
        switch (fateOfWrite(medium, plan, total)) {
            case Fate::written:
                ASSERT_EQ(status, usb::UsbStatus::ok) << where();
                files[key] = std::move(written);
                break;
            case Fate::kept:
                ASSERT_NE(status, usb::UsbStatus::ok) << where();
                break;
            case Fate::either: {
                std::optional<StoredFile> before;
                if (auto it = files.find(key); it != files.end())
                    before = it->second;
                uncertain_[medium] = Uncertain{std::move(written), std::move(before)};
                break;
            }
        }
        afterRemoval(plan);
    }

    void remove() {
        const Medium medium = any(presentMedia());
        const MediumModel& files = media_[medium];
        if (files.empty())
            return;
        const StoredFile& file = any(files).second;
        log_.str("");
        log_ << "delete " << file.name << " from " << mediumName(medium);
        touched_.insert(medium);
        const std::optional<std::uint16_t> number = fileNumber(medium, file.name);
        ASSERT_TRUE(number) << where();
        ASSERT_EQ(host_
                      ->command(protocol::requestFor(medium), *number,
                                static_cast<std::uint16_t>(protocol::CommandIndex::deleteFile))
                      .status,
                  usb::UsbStatus::ok)
            << where();
        ASSERT_EQ(host_->statusCodes(4), std::vector<std::uint8_t>{protocol::kDone}) << where();
        media_[medium].erase(upperCase(file.name));
    }

    void read() {
        const Medium medium = any(presentMedia());
        const MediumModel& files = media_[medium];
        if (files.empty())
            return;
        const StoredFile file = any(files).second;
        log_.str("");
        log_ << "read " << file.name << " from " << mediumName(medium);
        const std::optional<std::uint16_t> number = fileNumber(medium, file.name);
        ASSERT_TRUE(number) << where();
        touched_.insert(medium);
        if (pick(4) != 0) {
            const Host::Read got =
                host_->readFile(medium, *number, static_cast<std::uint32_t>(file.bytes.size()));
            EXPECT_EQ(got.status, usb::UsbStatus::ok) << where();
            EXPECT_TRUE(got.bytes == file.bytes) << where();
            return;
        }
        const FaultPlan plan = removalPlan(medium, (file.bytes.size() + 511) / 512 * 512);
        device_->setFaults(plan);
        const Host::Read got =
            host_->readFile(medium, *number, static_cast<std::uint32_t>(file.bytes.size()));
        // Whatever arrived before the removal is the file's own bytes.
        EXPECT_TRUE(std::equal(
            got.bytes.begin(), got.bytes.end(), file.bytes.begin(),
            file.bytes.begin() + static_cast<long>(std::min(got.bytes.size(), file.bytes.size()))))
            << where();
        afterRemoval(plan);
    }

    void format() {
        const Medium medium = any(presentMedia());
        log_.str("");
        log_ << "format " << mediumName(medium);
        touched_.insert(medium);
        ASSERT_EQ(host_
                      ->command(protocol::requestFor(medium), 0,
                                static_cast<std::uint16_t>(protocol::CommandIndex::formatMedium))
                      .status,
                  usb::UsbStatus::ok)
            << where();
        const auto codes = host_->statusCodes(8);
        ASSERT_FALSE(codes.empty()) << where();
        ASSERT_EQ(codes.back(), protocol::kDone) << where();
        media_[medium].clear();
        uncertain_.erase(medium);
    }

    // Takes a card out, puts the last one taken out back, or inserts a fresh one.
    void changeCard() {
        const Medium slot = pick(2) == 0 ? Medium::smc : Medium::mmc;
        log_.str("");
        touched_.insert(slot);
        if (present(slot)) {
            log_ << "take out " << mediumName(slot);
            removeCard(folder_, slot);
            shelve(slot);
        } else if (shelf_.contains(slot) && pick(2) == 0) {
            log_ << "put back " << mediumName(slot);
            fs::rename(removedCardPath(folder_, slot), image(slot));
            media_[slot] = std::move(shelf_[slot].first);
            if (shelf_[slot].second)
                uncertain_[slot] = std::move(*shelf_[slot].second);
            shelf_.erase(slot);
        } else {
            log_ << "insert a new " << mediumName(slot);
            platform::machine::insertCard(machine_.root(), "p1", slot, kMediumMiB, false);
            media_[slot];
        }
    }

    std::optional<std::uint16_t> fileNumber(Medium medium, const std::string& name) {
        for (const auto& report : host_->status()) {
            if (report.medium != static_cast<std::uint32_t>(medium))
                continue;
            const auto entries = Host::keptEntries(report);
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (upperCase(shownName(entries[i])) == upperCase(listedName(name)))
                    return static_cast<std::uint16_t>(i + 1);
        }
        return std::nullopt;
    }

    // The listing shows the model's files; the touched media read back as the model says and
    // are clean.
    void verify() {
        const auto reports = host_->status();
        std::set<Medium> listed;
        for (const auto& report : reports) {
            const Medium medium = static_cast<Medium>(report.medium);
            listed.insert(medium);
            ASSERT_TRUE(present(medium)) << where();
            ASSERT_EQ(report.fileSystemState, 1u) << where();
            const auto entries = Host::keptEntries(report);
            resolveUncertain(medium, entries);
            const MediumModel& files = media_[medium];
            std::multiset<std::string> expected;
            for (const auto& [key, file] : files)
                expected.insert(listedName(file.name) + " " + std::to_string(file.bytes.size()));
            std::multiset<std::string> shown;
            for (const auto& entry : entries)
                shown.insert(shownName(entry) + " " + std::to_string(Host::entrySize(entry)));
            ASSERT_EQ(shown, expected) << mediumName(medium) << " at " << where();
            if (!touched_.contains(medium))
                continue;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const StoredFile& file = fileListedAs(files, entries[i]);
                const Host::Read got =
                    host_->readFile(medium, static_cast<std::uint16_t>(i + 1),
                                    static_cast<std::uint32_t>(file.bytes.size()));
                ASSERT_EQ(got.status, usb::UsbStatus::ok) << file.name << " at " << where();
                ASSERT_TRUE(got.bytes == file.bytes) << file.name << " changed at " << where();
            }
            checkClean(image(medium));
        }
        ASSERT_EQ(listed.size(), media_.size()) << where();
    }

    // fsck.fat -n on an image whose boot sector, FATs or root directory changed since its last
    // clean check (fsck.fat looks at nothing else on a volume without subdirectories).
    void checkClean(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        Bytes bytes(512);
        in.read(reinterpret_cast<char*>(bytes.data()), 512);
        const auto geometry =
            readGeometry(bytes, static_cast<std::uint32_t>(fs::file_size(path) / 512));
        ASSERT_TRUE(geometry) << path << " at " << where();
        bytes.resize(std::size_t{geometry->firstDataSector()} * 512);
        in.read(reinterpret_cast<char*>(bytes.data() + 512),
                static_cast<std::streamsize>(bytes.size() - 512));
        Bytes& checked = lastClean_[path];
        if (bytes == checked)
            return;
        const ToolResult check = checkImage(path);
        ASSERT_EQ(check.status, 0) << path << " at " << where() << "\n" << check.output;
        checked = std::move(bytes);
    }

    static const StoredFile& fileListedAs(const MediumModel& files, const Bytes& entry) {
        const std::string shown = upperCase(shownName(entry));
        for (const auto& [key, file] : files)
            if (upperCase(listedName(file.name)) == shown)
                return file;
        throw std::logic_error("listed file not in the model: " + shown);
    }

    // Settles a cut write from what the player lists: the new file when it shows the new size
    // and bytes, else the old one (or none).
    void resolveUncertain(Medium medium, const std::vector<Bytes>& entries) {
        auto it = uncertain_.find(medium);
        if (it == uncertain_.end())
            return;
        Uncertain u = std::move(it->second);
        uncertain_.erase(it);
        MediumModel& files = media_[medium];
        const std::string key = upperCase(u.written.name);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (upperCase(shownName(entries[i])) != upperCase(listedName(u.written.name)) ||
                Host::entrySize(entries[i]) != u.written.bytes.size())
                continue;
            const Host::Read got =
                host_->readFile(medium, static_cast<std::uint16_t>(i + 1),
                                static_cast<std::uint32_t>(u.written.bytes.size()));
            if (got.bytes == u.written.bytes) {
                files[key] = std::move(u.written);
                return;
            }
        }
        if (u.before)
            files[key] = std::move(*u.before);
        else
            files.erase(key);
    }

    std::mt19937 random_;
    int steps_;
    int step_ = 0;
    TempMachine machine_;
    fs::path folder_;
    std::unique_ptr<EmulatedPlayer> device_;
    std::unique_ptr<Host> host_;
    std::map<Medium, MediumModel> media_;  // the media in the player
    std::map<Medium, Uncertain> uncertain_;
    // The card last taken out of each slot, with its model.
    std::map<Medium, std::pair<MediumModel, std::optional<Uncertain>>> shelf_;
    std::set<Medium> touched_;
    std::ostringstream log_;
    std::map<fs::path, Bytes> lastClean_;  // the system area of each image at its last check
};

int envNumber(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

struct Sequence {
    std::uint32_t seed;
    int steps;
};

void PrintTo(const Sequence& sequence, std::ostream* out) {
    *out << "seed " << sequence.seed << ", " << sequence.steps << " steps";
}

class MediaModelTest : public ::testing::TestWithParam<Sequence> {};

TEST_P(MediaModelTest, KeepsEveryCompletedFile) {
    MediaModel(GetParam().seed, GetParam().steps).run();
}

// Four sequences of 500 steps: shorter ones side by side run faster than one long one, and a
// medium of 1 MiB with nine names reaches every state within a few hundred steps.
INSTANTIATE_TEST_SUITE_P(Seeds, MediaModelTest,
                         ::testing::Values(Sequence{1, 500}, Sequence{2, 500}, Sequence{3, 500},
                                           Sequence{4, 500}),
                         [](const auto& sequence) {
                             return "Seed" + std::to_string(sequence.param.seed);
                         });

// A longer or another sequence: TAVRO_MODEL_STEPS (and TAVRO_MODEL_SEED, default 1).
TEST(MediaModelLongTest, SequenceFromTheEnvironment) {
    const int steps = envNumber("TAVRO_MODEL_STEPS", 0);
    if (steps <= 0)
        GTEST_SKIP() << "set TAVRO_MODEL_STEPS to run";
    MediaModel(static_cast<std::uint32_t>(envNumber("TAVRO_MODEL_SEED", 1)), steps).run();
}

}  // namespace
}  // namespace player::test
