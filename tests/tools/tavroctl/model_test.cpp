// Random sequences of tavroctl commands against a model of the player's files: after each step
// no file changed that the step did not name, and the exit status says what happened. The
// sequences come from fixed seeds (each of them has a Ctrl-C in the middle of a transfer);
// TAVRO_MODEL_STEPS asks for longer ones.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "common/text.h"
#include "tests/tools/tavroctl/tavroctl_fixture.h"

namespace tavroctl::test {
namespace {

// Steps each seed runs when TAVRO_MODEL_STEPS is not set.
constexpr int kDefaultSteps = 10;

int stepCount() {
    const char* asked = std::getenv("TAVRO_MODEL_STEPS");
    // std::atoi gives 0 for text that is not a number, and std::max lifts that to 1. So "abc", "0"
    // and "-5" each run one step, and "25" runs 25.
    return asked != nullptr ? std::max(1, std::atoi(asked)) : kDefaultSteps;
}

// The player's files as the model knows them: listed name and bytes.
using PlayerFiles = std::map<std::string, std::vector<std::uint8_t>>;

// The parameter seeds both the generator that picks steps (random_) and the seeds of file contents
// (seed_), so one seed replays the same sequence. model_ is updated after each command to what the
// command should have left, and expectModel compares it with the player.
class CommandSequences : public TavroctlDevice, public ::testing::WithParamInterface<unsigned> {
protected:
    // Pairs that differ only in case ("a.mp3" and "A.MP3", "song.mp3" and "Song.Mp3") make the
    // player treat two model names as one. The spaces in the last name make quoting necessary.
    const std::vector<std::string> kNames{"a.mp3",    "A.MP3",    "b.wav", "song.mp3",
                                          "Song.Mp3", "talk.rec", "x.mp2", "long name here.mp3"};

    std::string pick(const std::vector<std::string>& from) {
        // The vector must not be empty. The index is uniform over 0 to size-1.
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random_)];
    }
    // Both ends are included: number(0, 1) gives 0 or 1 evenly.
    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    // The model's file of the same name to the player, if any.
    PlayerFiles::iterator same(const std::string& name) {
        // A linear scan is needed because std::map's own lookup compares keys exactly and could
        // not find the player's entry under another spelling.
        return std::find_if(model_.begin(), model_.end(), [&](const auto& file) {
            return common::equalsNoCase(file.first, name);
        });
    }
    // Upload and delete address files by 1-based positions in this vector, so it is taken just
    // before each such command.
    std::vector<std::string> listedOrder() {
        std::vector<std::string> names;
        for (const auto& [name, size] : listed())
            names.push_back(name);
        return names;
    }

    void download(std::string& step) {
        // One or two files of 0 to 5000 bytes are sent. ++seed_ gives each file different
        // contents.
        const bool replace = number(0, 1) == 1;
        std::string arguments = replace ? "download --replace" : "download";
        bool all = true;
        std::vector<std::pair<std::string, std::vector<std::uint8_t>>> sent;
        for (int n = number(1, 2); n > 0; --n) {
            const std::string name = pick(kNames);
            sent.emplace_back(name,
                              patternBytes(static_cast<std::size_t>(number(0, 5000)), ++seed_));
        }
        // Each file in a folder of its own: the same name may come twice.
        fs::remove_all(pc_);
        // Folder i holds file i, so two picks of "a.mp3" become 0/a.mp3 and 1/a.mp3 and both reach
        // the command.
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const fs::path folder = pc_ / std::to_string(i);
            fs::create_directories(folder);
            writeFileBytes(folder / sent[i].first, sent[i].second);
            arguments += " " + quoted(folder / sent[i].first);
        }
        // step is filled before the run, so the failure messages and the trace name the command.
        step = arguments;
        const auto result = run(arguments);
        // Each file is checked against the model as updated so far, including files added earlier
        // in this command. Without --replace, a name the player already has is skipped and the
        // command is expected to exit 1. With --replace, the old entry is erased before the new
        // one goes in, so the model keeps the new spelling. Example: the model has "a.mp3" and
        // "A.MP3" is sent with --replace; "a.mp3" goes and "A.MP3" comes in.
        for (auto& [name, bytes] : sent) {
            const auto existing = same(name);
            if (existing != model_.end()) {
                if (!replace) {
                    all = false;
                    continue;
                }
                model_.erase(existing);
            }
            model_[name] = bytes;
        }
        EXPECT_EQ(result.status, all ? 0 : 1) << step << "\n" << result.output;
    }

    void upload(std::string& step) {
        const auto order = listedOrder();
        // The position ranges over 0 to size+1, so both out-of-range neighbours come up. With
        // three files, 0 and 4 are invalid and expect 1. With no files, every pick is invalid.
        const int position = number(0, static_cast<int>(order.size()) + 1);
        // A name is only used for a valid position, so an invalid request is always a number.
        const bool byName = number(0, 1) == 1 && position >= 1 && position <= int(order.size());
        const std::string word = byName ? quoted(order[static_cast<std::size_t>(position - 1)])
                                        : std::to_string(position);
        const fs::path back = machine_.root() / "back";
        // back is emptied so the compare below reads only this upload's file.
        fs::remove_all(back);
        fs::create_directories(back);
        step = "upload " + word;
        const auto result = run("upload " + word + " " + quoted(back));
        const bool valid = position >= 1 && position <= static_cast<int>(order.size());
        EXPECT_EQ(result.status, valid ? 0 : 1) << step << "\n" << result.output;
        // The bytes are compared only when the command succeeded. A wrong status has already been
        // reported above.
        if (valid && result.status == 0) {
            const std::string& name = order[static_cast<std::size_t>(position - 1)];
            // The last expectModel made the listed names equal model_'s keys, so name is a key of
            // model_ here.
            EXPECT_EQ(readFileBytes(back / name), model_[name]) << step;
        }
    }

    // The command has one to three words. A name is only used for a valid position. Any invalid
    // number makes the whole command expected to fail, and then the model keeps every file. named
    // is a set, so a file given both by number and by name is erased once.
    void remove(std::string& step) {
        const auto order = listedOrder();
        std::vector<std::string> words;
        std::set<std::string> named;
        bool valid = true;
        for (int n = number(1, 3); n > 0; --n) {
            const int position = number(0, static_cast<int>(order.size()) + 1);
            const bool inRange = position >= 1 && position <= static_cast<int>(order.size());
            if (inRange && number(0, 1) == 1) {
                const std::string& name = order[static_cast<std::size_t>(position - 1)];
                words.push_back(quoted(name));
                named.insert(name);
            } else {
                words.push_back(std::to_string(position));
                if (inRange)
                    named.insert(order[static_cast<std::size_t>(position - 1)]);
                valid = valid && inRange;
            }
        }
        // Repeat one word now and then.
        if (number(0, 2) == 0)
            words.push_back(words.front());
        std::string arguments = "delete --yes";
        for (const std::string& word : words)
            arguments += " " + word;
        step = arguments;
        const auto result = run(arguments);
        EXPECT_EQ(result.status, valid ? 0 : 1) << step << "\n" << result.output;
        if (valid)
            for (const std::string& name : named)
                model_.erase(name);
    }

    // Format must succeed whatever the player holds and leaves the model empty.
    void format(std::string& step) {
        step = "format --yes";
        const auto result = run(step);
        EXPECT_EQ(result.status, 0) << result.output;
        model_.clear();
    }

    void pulled(std::string& step) {
        step = "a command on an unplugged player";
        // While the player is unplugged, every one of these commands must exit 1. The model is
        // unchanged, and expectModel after the step checks that nothing was touched.
        ASSERT_EQ(run("sim unplug").status, 0);
        const auto result = run(pick({"list", "delete --yes 1", "format --yes", "upload 1 ."}));
        EXPECT_EQ(result.status, 1) << result.output;
        ASSERT_EQ(run("sim plug").status, 0);
    }

    // Ctrl-C in the middle of a transfer: SIGINT once the job has moved its first piece. The
    // command exits with 130 and leaves nothing on the PC; a file sent to the player is there
    // whole or not at all.
    void interrupted(std::string& step) {
        // The file must be new to the player so the download is not refused as a duplicate. When
        // all eight names are taken, a format stands in for this step.
        std::vector<std::string> freeNames;
        for (const std::string& name : kNames)
            if (same(name) == model_.end())
                freeNames.push_back(name);
        if (freeNames.empty())
            return format(step);
        const std::string name = pick(freeNames);
        // The file is large enough that, on the slowed bus below, the transfer is still running
        // when the signal comes.
        const std::vector<std::uint8_t> bytes = patternBytes(400'000, ++seed_);
        const bool upload = number(0, 1) == 1;
        const fs::path back = machine_.root() / "back";
        const fs::path temporary = machine_.root() / "tmp";
        const fs::path output = machine_.root() / "output.txt";
        // These folders are emptied so the namesIn checks below see only what this step left.
        for (const fs::path& folder : {pc_, back, temporary}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        writeFileBytes(pc_ / name, bytes);
        std::string arguments = "download " + quoted(pc_ / name);
        // For an upload, the file is first sent normally and recorded in the model. The
        // interrupted command is then an upload of its listed position.
        if (upload) {
            const auto sent = run(arguments);
            ASSERT_EQ(sent.status, 0) << sent.output;
            model_[name] = bytes;
            const auto order = listedOrder();
            const auto position = std::find(order.begin(), order.end(), name) - order.begin() + 1;
            arguments = "upload " + std::to_string(position) + " " + quoted(back);
        }
        step = "Ctrl-C during " + arguments;
        // A slow bus: the transfer lasts long after its first piece.
        ASSERT_EQ(run("sim speed 300000").status, 0);
        // output captures the command's text for the status message below.
        const pid_t pid = startInBackground(arguments, output, temporary);
        ASSERT_GT(pid, 0);
        // moving records whether the transfer was seen under way before the process ended. SIGINT
        // is sent in either case.
        const bool moving = waitWhileRunning(pid, [&] {
            return movesBytesUnder(pid, upload ? back : pc_, static_cast<long long>(bytes.size()));
        });
        ::kill(pid, SIGINT);
        const int status = finish(pid);
        // Normal speed is restored before any check, so the following steps run at normal speed
        // even when an EXPECT below fails.
        ASSERT_EQ(run("sim speed 0").status, 0);
        EXPECT_TRUE(moving) << step;
        EXPECT_EQ(status, 130) << step << "\n"
                               << std::string(readFileBytes(output).begin(),
                                              readFileBytes(output).end());
        // Neither back nor temporary may keep anything, and pc_ must still hold exactly the source
        // file with its bytes unchanged.
        EXPECT_EQ(namesIn(back), std::vector<std::string>{}) << step;
        EXPECT_EQ(namesIn(temporary), std::vector<std::string>{}) << step;
        EXPECT_EQ(namesIn(pc_), std::vector<std::string>{name}) << step;
        EXPECT_EQ(readFileBytes(pc_ / name), bytes) << step;
        // A download cut short is not kept; one that ended before the signal is whole (the
        // model's check compares the bytes).
        if (!upload) {
            // The player's list tells whether the download got there. If it did, expectModel's
            // byte compare checks that the whole file arrived.
            const auto order = listedOrder();
            if (std::find(order.begin(), order.end(), name) != order.end())
                model_[name] = bytes;
        }
    }

    void expectModel(const std::string& step) {
        // The listing's sizes are text. The model's are formatted the same way, bytes/1024 to two
        // decimals: 5000 bytes gives "4.88KB" and an empty file "0.00KB".
        std::map<std::string, std::string> sizes;
        for (const auto& [name, size] : listed())
            sizes[name] = size;
        std::map<std::string, std::string> expected;
        for (const auto& [name, bytes] : model_) {
            char text[32];
            std::snprintf(text, sizeof text, "%.2fKB", static_cast<double>(bytes.size()) / 1024.0);
            expected[name] = text;
        }
        // An ASSERT here stops before the per-file compare when names or sizes already differ.
        ASSERT_EQ(sizes, expected) << "after " << step;
        for (const auto& [name, bytes] : model_)
            EXPECT_EQ(onFlash(name), bytes) << name << " after " << step;
        expectCleanFlash();
    }

    std::mt19937 random_{GetParam()};
    // Seeds 1 and 2 draw content seeds from 1001 up and 2001 up, so their files differ unless one
    // run uses more than 1000.
    std::uint32_t seed_ = GetParam() * 1000;
    PlayerFiles model_;
};

TEST_P(CommandSequences, ChangeOnlyWhatTheyNameAndExitTruthfully) {
    const int steps = stepCount();
    // The loop stops at the first fatal failure, since the model no longer describes the player
    // after one. A draw of 0 to 10 gives download 14/33 (four values plus two thirds of 8), upload
    // 2/11, delete 2/11, format 1/33, unplugged 1/11 and Ctrl-C 1/11.
    for (int i = 0; i < steps && !HasFatalFailure(); ++i) {
        std::string step;
        switch (number(0, 10)) {
            case 0:
            case 1:
            case 2:
            case 3:
                download(step);
                break;
            case 4:
            case 5:
                upload(step);
                break;
            case 6:
            case 7:
                remove(step);
                break;
            case 8:
                if (number(0, 2) == 0)
                    format(step);
                else
                    download(step);
                break;
            case 9:
                pulled(step);
                break;
            default:
                interrupted(step);
                break;
        }
        // The trace is made after the step has filled step, so it names the command and covers
        // every failure in expectModel.
        SCOPED_TRACE("seed " + std::to_string(GetParam()) + " step " + std::to_string(i) + ": " +
                     step);
        expectModel(step);
    }
}

// Each seed is one test instance.
INSTANTIATE_TEST_SUITE_P(Seeds, CommandSequences, ::testing::Values(1u, 2u));

}  // namespace
}  // namespace tavroctl::test
