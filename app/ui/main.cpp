// Tavro: the main window on the simulated machine.
#include <QApplication>

#include <cstdio>

#include "app/ui/left_jobs.h"
#include "app/ui/main_dialog.h"
#include "app/ui/message_presenter.h"
#include "app/ui/resources.h"
#include "platform/machine/machine.h"
#include "platform/user/modules.h"
#include "progress/progress_contract.h"
#include "progress/qt_progress.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavro"));
    ui::QtMessagePresenter presenter;
    platform::user::ScopedModule progressModule(progress::kModuleName, progress::qt::Exports());
    platform::machine::bootMachine();
    try {
        ui::MainDialog dialog;
        dialog.exec();
    } catch (const ui::ResourceError& error) {
        std::fprintf(stderr, "Tavro: %s\n", error.what());
        ui::finishJobsLeftBehind();
        platform::machine::shutDownMachine();
        return 1;
    }
    ui::finishJobsLeftBehind();
    platform::machine::shutDownMachine();
    return 0;
}
