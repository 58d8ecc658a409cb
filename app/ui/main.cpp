// Tavro: the main window on the simulated machine.
#include <QApplication>

#include <cstdio>
#include <cstring>

#include "app/device/player_choice.h"
#include "app/ui/left_jobs.h"
#include "app/ui/main_dialog.h"
#include "app/ui/message_presenter.h"
#include "app/ui/quit_on_signals.h"
#include "app/ui/resources.h"
#include "codec/progress_contract.h"
#include "platform/machine/machine.h"
#include "platform/user/modules.h"
#include "progress/qt_progress.h"

namespace {

constexpr int kUsageError = 2;
constexpr const char* kUsage = "usage: Tavro [Qt options]\n";

}  // namespace

// Returns 0 after printing help, 2 for any argument Qt leaves over, 1 when a resource error stops
// the window, and 128 plus the signal number when a caught signal ended it.
int main(int argc, char** argv) {
    // --help needs no display: it is answered before Qt connects to one.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("%sOpens the main window on the simulated machine ($TAVRO_SYSTEM_ROOT).\n",
                        kUsage);
            return 0;
        }
    }
    // Constructing QApplication removes the options Qt recognises and lowers argc to match, so
    // anything still present is rejected below.
    QApplication app(argc, argv);
    // Qt took its own options out of argv; Tavro has none of its own.
    if (argc > 1) {
        std::fprintf(stderr, "Tavro: unexpected argument '%s'\n%s", argv[1], kUsage);
        return kUsageError;
    }
    QApplication::setApplicationName(QStringLiteral("Tavro"));
    ui::QtMessagePresenter presenter;
    platform::user::ScopedModule progressModule(progress::kModuleName, progress::qt::Exports());
    ui::QuitOnSignals stopSignals;
    platform::machine::bootMachine();
    device::setRealPlayerTest(&platform::machine::isRealPlayerInterface);
    try {
        ui::MainDialog dialog;
        dialog.exec();
    } catch (const ui::ResourceError& error) {
        std::fprintf(stderr, "Tavro: %s\n", error.what());
        ui::finishJobsLeftBehind();
        platform::machine::shutDownMachine();
        return 1;
    }
    // Leftover job threads are joined before the machine shuts down, the same order the error path
    // above keeps.
    ui::finishJobsLeftBehind();
    platform::machine::shutDownMachine();
    // received() is zero when no signal arrived; for example, signal 15 gives exit status 143.
    if (stopSignals.received() != 0) {
        std::fprintf(stderr, "Tavro: stopped by %s\n", strsignal(stopSignals.received()));
        return 128 + stopSignals.received();
    }
    return 0;
}
