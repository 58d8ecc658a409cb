/*
 * Builds a simulated machine, with or without a player, boots it and opens the main window, then
 * drives and reads that window as a test would. Message boxes go to a recorder holding scripted
 * answers, and save dialogs take their answers from saveAnswers in turn while logging each folder
 * and proposed name. Files reach and leave the player's disk images through mtools runs, and list
 * rows are read or clicked through Qt's test helpers. Teardown closes the window before waiting
 * for jobs and shutting the machine down, then fails the test for each verifier violation.
 */
#include "tests/app/ui/window_fixture.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <sstream>

#include "app/device/job_runner.h"
#include "app/ui/commands.h"
#include "platform/kernel/verifier_report.h"
#include "platform/machine/machine.h"
#include "platform/machine/player_folders.h"
#include "platform/machine/player_settings.h"
#include "player/player_folder.h"
#include "tests/support/driver_machine.h"

namespace ui::test {

namespace fs = std::filesystem;
using player::test::quoted;
using player::test::runTool;

// The filter sits on the application object, so it sees the Show events of every object; the
// destructor takes it off again.
WhenShown::WhenShown(std::function<bool(QWidget*)> matches, std::function<void(QWidget*)> action)
    : matches_(std::move(matches)), action_(std::move(action)) {
    qApp->installEventFilter(this);
}

WhenShown::~WhenShown() {
    qApp->removeEventFilter(this);
}

// Always returns false, so every Show event, the matching one included, still reaches the window.
bool WhenShown::eventFilter(QObject* watched, QEvent* event) {
    if (fired_ || event->type() != QEvent::Show)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || !widget->isWindow() || !matches_(widget))
        return false;
    // Set before the action runs, so a second matching window shown meanwhile is ignored, and the
    // action is not retried if the window is gone by then.
    fired_ = true;
    QPointer<QWidget> shown(widget);
    // Queued, so the action runs after the Show event has been handled, from whichever event loop
    // dispatches next, such as a modal window's own loop.
    QMetaObject::invokeMethod(
        this,
        [this, shown] {
            // The QPointer is null if the window was destroyed before the queued call, and the
            // action is then skipped.
            if (shown)
                action_(shown);
        },
        Qt::QueuedConnection);
    return false;
}

WindowFixture::WindowFixture(bool attachPlayer) {
    // Cleared first, so the destructor reports only violations raised while this fixture lived.
    platform::kernel::clearVerifierViolations();
    tests::installDriverInf(machine_.root());
    if (attachPlayer)
        folder_ = machine_.attach("p1", 16);
    pcFolder_ = machine_.root() / "desktop";
    fs::create_directories(pcFolder_);
}

WindowFixture::~WindowFixture() {
    // The window goes first, then abandoned jobs are waited for, before the machine is shut down
    // under them.
    window_.reset();
    device::JobRunner::waitForAbandonedJobs();
    platform::machine::shutDownMachine();
    for (const auto& violation : tests::takeVerifierViolations())
        QTest::qFail(("verifier: " + violation).c_str(), __FILE__, __LINE__);
    // Released last, so boxes shown during teardown still get a recorder.
    boxes_.reset();
}

MainDialog& WindowFixture::open(std::vector<int> answers) {
    // Made before the boot and the window, so boxes raised during the first listing already have
    // answers.
    boxes_ = std::make_unique<platform::user::MessageBoxRecorder>(std::move(answers));
    platform::machine::bootMachineFrom(machine_.root());
    window_ = std::make_unique<MainDialog>(context_);
    window_->browser().setDesktopFolder(pcFolder_.string());
    window_->commands().setSaveDialog([this](const std::string& folder, const std::string& proposed,
                                             const std::string&) -> std::optional<std::string> {
        saveFolders.push_back(folder);
        saveProposals.push_back(proposed);
        // An empty answer list gives nullopt, which acts as Cancel, and logging happens either
        // way.
        if (saveAnswers.empty())
            return std::nullopt;
        auto next = saveAnswers.front();
        saveAnswers.erase(saveAnswers.begin());
        return next;
    });
    window_->show();
    return *window_;
}

void WindowFixture::answer(std::vector<int> answers) {
    boxes_.reset();
    boxes_ = std::make_unique<platform::user::MessageBoxRecorder>(std::move(answers));
}

void WindowFixture::plugIn() {
    folder_ = machine_.attach("p1", 16);
}

void WindowFixture::insertCard(player::Medium slot) {
    platform::machine::insertCard(machine_.root(), "p1", slot, 8, false);
}

void WindowFixture::setBusSpeed(std::uint64_t bytesPerSecond) {
    // Missing settings start from the defaults, and only the bus speed changes before saving.
    auto settings =
        platform::machine::loadPlayerSettings(folder_).value_or(player::PlayerSettings{});
    settings.busBytesPerSecond = bytesPerSecond;
    platform::machine::savePlayerSettings(folder_, settings);
}

void WindowFixture::putOnPlayer(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                player::Medium medium) {
    const fs::path source = machine_.root() / "to-player.bin";
    player::test::writeFileBytes(source, bytes);
    const auto result = runTool("mcopy -i " + quoted(folder_ / player::imageFileName(medium)) +
                                " " + quoted(source) + " '::" + name + "'");
    // On failure QVERIFY2 returns from this function, so the staging file stays behind.
    QVERIFY2(result.status == 0, result.output.c_str());
    fs::remove(source);
}

void WindowFixture::putManyOnPlayer(int count) {
    const fs::path staging = machine_.root() / "many";
    fs::create_directories(staging);
    std::string names;
    // With count 3 this gives F1.MP3 of 10 bytes, F2.MP3 of 20 and F3.MP3 of 30, all passed to one
    // mcopy run.
    for (int i = 1; i <= count; ++i) {
        const std::string name = "F" + std::to_string(i) + ".MP3";
        player::test::writeFileBytes(staging / name,
                                     player::test::patternBytes(static_cast<std::size_t>(i) * 10,
                                                                static_cast<std::uint32_t>(i)));
        names += " " + quoted(staging / name);
    }
    const auto result =
        runTool("mcopy -i " + quoted(folder_ / player::imageFileName(player::Medium::flash)) +
                names + " ::");
    QVERIFY2(result.status == 0, result.output.c_str());
    fs::remove_all(staging);
}

std::vector<std::uint8_t> WindowFixture::playerFile(const std::string& name) {
    const fs::path target = machine_.root() / "from-player.bin";
    // Reads only from the flash image, whatever the medium of the file.
    const auto result = runTool("mcopy -n -i " + quoted(folder_ / "flash.img") + " '::" + name +
                                "' " + quoted(target));
    // A failed copy returns an empty vector, which cannot be told apart from an empty file.
    if (result.status != 0)
        return {};
    auto bytes = player::test::readFileBytes(target);
    fs::remove(target);
    return bytes;
}

std::vector<std::string> WindowFixture::playerNames() {
    const auto result = runTool("mdir -b -i " + quoted(folder_ / "flash.img") + " ::");
    std::vector<std::string> names;
    std::istringstream lines(result.output);
    // Bare mdir output lists each file as "::/NAME", and the three-character prefix is stripped
    // before sorting.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("::/"))
            names.push_back(line.substr(3));
    std::sort(names.begin(), names.end());
    return names;
}

void WindowFixture::unplug() {
    player::markUnplugged(folder_);
    platform::machine::rescanMachine();
}

fs::path WindowFixture::writePcFile(const std::string& name,
                                    const std::vector<std::uint8_t>& bytes) {
    player::test::writeFileBytes(pcFolder_ / name, bytes);
    return pcFolder_ / name;
}

void WindowFixture::showPcFolder() {
    window_->folderTree()->setCurrentItem(window_->browser().desktopItem());
}

void WindowFixture::selectPcFiles(const std::vector<std::string>& names) {
    QTreeWidget* list = window_->pcList();
    // Control-clicks add each matching row to the selection instead of replacing it, after the old
    // selection is cleared.
    list->setFocus();
    list->clearSelection();
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        const std::string text = item->text(0).toStdString();
        if (std::find(names.begin(), names.end(), text) != names.end()) {
            const QRect rect = list->visualItemRect(item);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center());
        }
    }
}

void WindowFixture::selectDeviceRows(const std::vector<int>& rows) {
    QTreeWidget* list = window_->deviceList();
    list->clearSelection();
    for (int row : rows) {
        const QRect rect = list->visualItemRect(list->topLevelItem(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center());
    }
}

std::vector<std::string> WindowFixture::deviceNames() const {
    std::vector<std::string> names;
    // Takes deviceRowLabel for each row rather than the item's text.
    for (int row = 0; row < window_->deviceList()->topLevelItemCount(); ++row)
        names.push_back(window_->deviceRowLabel(row).toStdString());
    return names;
}

std::vector<std::string> WindowFixture::pcNames() const {
    std::vector<std::string> names;
    for (int row = 0; row < window_->pcList()->topLevelItemCount(); ++row)
        names.push_back(window_->pcList()->topLevelItem(row)->text(0).toStdString());
    return names;
}

}  // namespace ui::test
