// Delete and format through the real driver: positions counted down, the result check, the
// re-listing after an uncertain result, and the format's progress.
#include <algorithm>

#include "app/device/message_texts.h"
#include "platform/machine/machine.h"
#include "platform/machine/player_folders.h"
#include "tests/app/device/device_fixture.h"

namespace device::test {
namespace {

// Fixture for the delete command. Each test puts five files on the flash, picks rows from the
// listing, and runs deleteSelectedFiles with a job runner that records the position every job was
// handed.
class Deleting : public DeviceTest {
protected:
    // Five files on the flash, listed.
    void putFiveFiles() {
        // The seed is the code of the name's first character, so each of the five files holds
        // different bytes.
        for (const char* name : kNames)
            putOnPlayer(name, patternBytes(1000, static_cast<unsigned>(name[0])));
        // The files are put on the player before it boots, and the listing that follows fills
        // view_.rows, which select reads.
        boot();
        list(kFlash);
        ASSERT_EQ(view_.rows.size(), 5u);
    }
    // Pairs each zero-based row with the name listed there, keeping duplicates and the order
    // given; at() throws for a row past the listing.
    std::vector<SelectedFile> select(std::initializer_list<int> rows) {
        std::vector<SelectedFile> selection;
        for (int row : rows)
            selection.push_back({row, view_.rows.at(static_cast<std::size_t>(row)).name});
        return selection;
    }
    // Runs each delete job, recording the position that it was given.
    RunJob recordingRunJob() {
        // The position is read before runJob, so it is the one the job was given. afterFirstJob_
        // runs once, since the count is 1 only right after the first job.
        return [this] {
            handedPositions_.push_back(context_.deleteItem);
            runJob();
            if (afterFirstJob_ && handedPositions_.size() == 1)
                afterFirstJob_();
        };
    }
    // Sorted so it can be compared with playerNames(); with an empty list it gives all five names.
    std::vector<std::string> namesWithout(std::initializer_list<const char*> gone) {
        std::vector<std::string> names;
        for (const char* name : kNames)
            if (std::find(gone.begin(), gone.end(), std::string(name)) == gone.end())
                names.push_back(name);
        std::sort(names.begin(), names.end());
        return names;
    }

    // In this order the files are listed as rows 0 to 4, so row 1 is Bb.mp3 and row 4 is Ee.mp3.
    static constexpr std::array<const char*, 5> kNames{"Aa.mp3", "Bb.mp3", "Cc.mp3", "Dd.mp3",
                                                       "Ee.mp3"};
    // One entry per delete job, in the order the jobs ran.
    std::vector<int> handedPositions_;
    // Empty unless a test sets it; called after the first job only.
    std::function<void()> afterFirstJob_;
};

// Rows 1, 2 and 4 are positions 2, 3 and 5. Once Bb.mp3 at 2 is gone, Cc.mp3 moves up to 2. Once
// Cc.mp3 is gone too, Ee.mp3 has moved from 5 to 3.
TEST_F(Deleting, PositionsTwoThreeAndFiveAreHandedOnAsTwoTwoAndThree) {
    putFiveFiles();
    const auto outcome =
        deleteSelectedFiles(context_, select({1, 2, 4}), recordingRunJob(), relist());
    EXPECT_EQ(outcome.code, OutcomeCode::done);
    EXPECT_EQ(handedPositions_, (std::vector<int>{2, 2, 3}));
    EXPECT_EQ(playerNames(), namesWithout({"Bb.mp3", "Cc.mp3", "Ee.mp3"}));
    EXPECT_EQ(context_.deleteProgress(), kStatusDone);
    EXPECT_TRUE(boxTexts().empty());
    expectCleanImage();
    // finishJob listed the medium again.
    EXPECT_EQ(view_.rows.size(), 2u);
    EXPECT_EQ(context_.selectionSource, SelectionSource::none);
}

// Every delete is answered with status 150, so the first job already fails. Only position 1 is
// handed on, row 3 is never tried, and all five files stay.
TEST_F(Deleting, AStatusAbove100StopsTheCommandWithDeleteFailed) {
    putFiveFiles();
    setFaults({.deleteStatus = 150});
    const auto outcome = deleteSelectedFiles(context_, select({0, 3}), recordingRunJob(), relist());
    EXPECT_EQ(outcome.code, OutcomeCode::playerFailed);
    EXPECT_EQ(outcome.message, text::kDeleteFailed);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kDeleteFailed});
    EXPECT_EQ(handedPositions_, std::vector<int>{1});
    EXPECT_EQ(playerNames(), namesWithout({}));
}

// A status held at 50, neither done nor above 100, ends the command with kDeleteError rather than
// kDeleteFailed, and nothing is removed.
TEST_F(Deleting, AStatusThatStaysBetween1And99EndsWithDeleteError) {
    putFiveFiles();
    setFaults({.deleteStatus = 50});
    const auto outcome = deleteSelectedFiles(context_, select({2}), recordingRunJob(), relist(),
                                             {std::chrono::milliseconds(1), 3});
    EXPECT_EQ(outcome.code, OutcomeCode::playerFailed);
    EXPECT_EQ(outcome.message, text::kDeleteError);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kDeleteError});
    EXPECT_EQ(playerNames(), namesWithout({}));
}

TEST_F(Deleting, AfterAnUncertainResultTheRestIsFoundAgainByName) {
    putFiveFiles();
    // The first delete ends with 0xFF and removes nothing; the rest go through.
    setFaults({.deleteStatus = 0xFF});
    // The faults are cleared as soon as the first job has run, so only the delete of Aa.mp3 sees
    // 0xFF.
    afterFirstJob_ = [this] { setFaults({}); };
    // Counted down, Cc.mp3 and Ee.mp3 would get 2 and 3, which with Aa.mp3 still present name
    // Bb.mp3 and Cc.mp3. Found again by name, they get 3 and then 4, because Ee.mp3 moves from 5
    // to 4 once Cc.mp3 is gone.
    const auto outcome =
        deleteSelectedFiles(context_, select({0, 2, 4}), recordingRunJob(), relist());
    // Aa.mp3 is still there: the command did not do all it was asked.
    EXPECT_EQ(outcome.code, OutcomeCode::playerFailed);
    // Cc.mp3 and Ee.mp3 are found at their listed positions again: 3 and then 4.
    EXPECT_EQ(handedPositions_, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(playerNames(), namesWithout({"Cc.mp3", "Ee.mp3"}));
}

// Duplicates are dropped and rows go in ascending order whatever the selection order. Bb.mp3 is
// deleted at position 2 first, then Dd.mp3, which has moved from 4 to 3.
TEST_F(Deleting, ARowSelectedTwiceIsDeletedOnce) {
    putFiveFiles();
    const auto outcome =
        deleteSelectedFiles(context_, select({3, 1, 3, 1}), recordingRunJob(), relist());
    EXPECT_EQ(outcome.code, OutcomeCode::done);
    EXPECT_EQ(handedPositions_, (std::vector<int>{2, 3}));
    EXPECT_EQ(playerNames(), namesWithout({"Bb.mp3", "Dd.mp3"}));
    expectCleanImage();
}

// Aa.mp3 at position 1 is deleted first. The command then stops at Bb.mp3, so Cc.mp3 stays
// although it was selected.
TEST_F(Deleting, ABrokenFileIsRefusedAndNothingAfterItIsDeleted) {
    putFiveFiles();
    context_.brokenFiles = {"Bb.mp3"};
    const auto outcome =
        deleteSelectedFiles(context_, select({0, 1, 2}), recordingRunJob(), relist());
    EXPECT_EQ(outcome.code, OutcomeCode::brokenFile);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kBrokenFile});
    EXPECT_EQ(handedPositions_, std::vector<int>{1});
    EXPECT_EQ(playerNames(), namesWithout({"Aa.mp3"}));
}

TEST_F(Deleting, WithThePlayerGoneTheJobReportsThePipeAndLeavesTheStatusAt0) {
    putFiveFiles();
    // The player is unplugged after the listing, so the selection still names real rows while the
    // pipe can no longer be opened.
    player::markUnplugged(folder_);
    platform::machine::rescanMachine();
    // The re-list step does nothing here, because there is no player to list.
    const auto outcome = deleteSelectedFiles(context_, select({0}), recordingRunJob(), [] {});
    EXPECT_EQ(outcome.code, OutcomeCode::notConnected);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kInPipeOpenError});
    EXPECT_EQ(context_.deleteProgress(), 0);
}

class Formatting : public DeviceTest {};

TEST_F(Formatting, EmptiesTheMediumWithARisingProgress) {
    putOnPlayer("Song.mp3", patternBytes(100000, 1));
    boot();
    list(kFlash);
    // A format is started by setting the job kind and the running flag that runJob reads, without
    // any selection.
    context_.jobKind = JobKind::format;
    context_.jobRunning = 1;
    runJob();
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_EQ(context_.deleteProgress(), kStatusDone);
    EXPECT_EQ(context_.jobRunning, 0);
    EXPECT_TRUE(playerNames().empty());
    expectCleanImage();
    // Sorted means the progress values never went back.
    EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
    EXPECT_LE(progress_.back(), 100);
}

TEST_F(Formatting, APlayerThatEndsWith0xFFLeavesTheMediumAndShowsNothing) {
    putOnPlayer("Song.mp3", patternBytes(1000, 1));
    boot();
    list(kFlash);
    // The format ends with 0xFF. The file stays, the status ends at kStatusEnded, and no message
    // box is shown.
    setFaults({.formatEnd = 0xFF});
    context_.jobKind = JobKind::format;
    context_.jobRunning = 1;
    runJob();
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_EQ(context_.deleteProgress(), kStatusEnded);
    EXPECT_EQ(playerNames(), std::vector<std::string>{"Song.mp3"});
    // The progress bar never shows the status code 0xFF.
    EXPECT_LE(*std::max_element(progress_.begin(), progress_.end()), 100);
}

}  // namespace
}  // namespace device::test
