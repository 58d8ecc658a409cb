/*
 * Builds a test machine with one attached player, a PC folder and a message box recorder, then
 * drives device commands and jobs against it. Files reach the player's disk image and are read
 * back through the mtools commands `mcopy` and `mdir`, so the image is inspected without the
 * driver. `upload` and `download` fill `context_` the way the commands do and run the job through
 * `runJob`, which records each progress position in `progress_`. `TearDown` waits for abandoned
 * jobs, then checks the handle count and reports verifier violations collected during the test.
 */
#include "tests/app/device/device_fixture.h"

#include <algorithm>
#include <sstream>

#include "app/device/job_runner.h"
#include "platform/kernel/verifier_report.h"
#include "platform/machine/machine.h"
#include "platform/machine/player_folders.h"
#include "platform/machine/player_settings.h"
#include "platform/user/devices.h"
#include "tests/support/driver_machine.h"

namespace device::test {

namespace fs = std::filesystem;
using player::test::quoted;
using player::test::runTool;

// Violations are cleared first so that `TearDown` reports only this test's. The handle count is
// taken last, so everything opened during set-up belongs to the baseline.
void DeviceTest::SetUp() {
    platform::kernel::clearVerifierViolations();
    tests::installDriverInf(machine_.root());
    folder_ = machine_.attach("p1", flashMiB());
    pcFolder_ = machine_.root() / "pc";
    fs::create_directories(pcFolder_);
    boxes_ = std::make_unique<platform::user::MessageBoxRecorder>();
    handlesAtStart_ = platform::user::openHandleCount();
}

// Abandoned jobs are waited for before counting handles, since they may still hold some. The
// recorder is dropped last, after everything that could still show a message box.
void DeviceTest::TearDown() {
    JobRunner::waitForAbandonedJobs();
    EXPECT_EQ(platform::user::openHandleCount(), handlesAtStart_) << "a handle was left open";
    platform::machine::shutDownMachine();
    for (const auto& violation : tests::takeVerifierViolations())
        ADD_FAILURE() << "verifier: " << violation;
    boxes_.reset();
}

void DeviceTest::boot() {
    platform::machine::bootMachineFrom(machine_.root());
}

fs::path DeviceTest::image(player::Medium medium) const {
    return folder_ / player::imageFileName(medium);
}

// The bytes are staged in a temporary file under the machine root, copied into the image under
// `name`, and the staging file is removed. The `ASSERT` ends only this helper, not the calling
// test.
void DeviceTest::putOnPlayer(const std::string& name, const std::vector<std::uint8_t>& bytes,
                             player::Medium medium) {
    const fs::path source = machine_.root() / "upload-source.bin";
    writeFileBytes(source, bytes);
    const auto result =
        runTool("mcopy -i " + quoted(image(medium)) + " " + quoted(source) + " '::" + name + "'");
    ASSERT_EQ(result.status, 0) << result.output;
    fs::remove(source);
}

// `-n` lets `mcopy` overwrite the temporary target without asking. A failed copy is recorded as a
// test failure, and whatever bytes were read are still returned.
std::vector<std::uint8_t> DeviceTest::playerFile(const std::string& name, player::Medium medium) {
    const fs::path target = machine_.root() / "from-player.bin";
    const auto result =
        runTool("mcopy -n -i " + quoted(image(medium)) + " '::" + name + "' " + quoted(target));
    EXPECT_EQ(result.status, 0) << result.output;
    auto bytes = readFileBytes(target);
    fs::remove(target);
    return bytes;
}

// With `-b`, `mdir` prints one bare path per line starting with `::/`. Those three characters are
// cut off, other lines are skipped, and the names come back sorted so that tests can compare them
// as vectors.
std::vector<std::string> DeviceTest::playerNames(player::Medium medium) {
    const auto result = runTool("mdir -b -i " + quoted(image(medium)) + " ::");
    std::vector<std::string> names;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("::/"))
            names.push_back(line.substr(3));
    }
    std::sort(names.begin(), names.end());
    return names;
}

void DeviceTest::expectCleanImage(player::Medium medium) {
    const auto result = player::test::checkImage(image(medium));
    EXPECT_EQ(result.status, 0) << result.output;
}

void DeviceTest::setFaults(const player::FaultPlan& plan) {
    platform::machine::saveFaultPlan(folder_, plan);
}

fs::path DeviceTest::writePcFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    writeFileBytes(pcPath(name), bytes);
    return pcPath(name);
}

std::vector<std::string> DeviceTest::pcNames() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(pcFolder_))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The tab is the medium minus one, for example medium 1 selects tab 0. `upload` and `download`
// later derive their medium code from that tab.
void DeviceTest::list(int medium) {
    context_.currentMedium = medium;
    context_.currentTab = medium - 1;
    refreshDeviceList(context_, view_);
}

// Each position reported while the job runs is appended to `progress_`, followed by the runner's
// final position.
void DeviceTest::runJob() {
    JobRunner runner(context_);
    ASSERT_TRUE(runner.start());
    runner.runUntilClosed([this](int position) { progress_.push_back(position); });
    progress_.push_back(runner.progress());
}

// `position` is the 1-based row of the listing, and `at` throws on a row that does not exist. The
// remaining fields are the ones the job reads to upload that row into `target`.
void DeviceTest::upload(int position, const fs::path& target, bool convert, bool replace) {
    context_.currentDeviceFile = view_.rows.at(static_cast<std::size_t>(position - 1)).name;
    context_.pcFilePath = target.string();
    context_.proceed = 1;
    context_.replaceConfirmed = replace ? 1 : 0;
    context_.convertOnTransfer = convert ? 1 : 0;
    context_.uploadItem = position;
    context_.mediumCode = mediumCodeOf(context_.currentTab + 1);
    context_.jobMedium = context_.currentMedium;
    context_.jobKind = JobKind::upload;
    context_.jobRunning = 1;
    runJob();
}

// The PC file is measured first so that the refusal checks see its size. `runJob` is passed as the
// way to run the job, and the result reports only whether the download succeeded.
bool DeviceTest::download(const fs::path& source, bool convert) {
    context_.convertOnTransfer = convert ? 1 : 0;
    context_.pcFilePath = source.string();
    measurePcFile(context_);
    return startDownload(
               context_, mediumCodeOf(context_.currentTab + 1), [this] { runJob(); }, relist())
        .succeeded();
}

}  // namespace device::test
