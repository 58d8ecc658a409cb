// SIGINT, SIGTERM and SIGHUP end Tavro as its EXIT button does: every event loop (the main
// window's and any dialog's) ends, and main() then finishes the jobs left behind and shuts the
// machine down, so that a real player's interface is released and its kernel driver given back.
// The signal handler only writes the signal to a pipe; the GUI thread reads it.
#pragma once

#include <QObject>

#include <array>
#include <csignal>

class QSocketNotifier;

namespace ui {

class QuitOnSignals : public QObject {
    Q_OBJECT
public:
    QuitOnSignals();
    ~QuitOnSignals() override;
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

    // The signal that ended the program, 0 when none did.
    int received() const { return received_; }

private:
    void quit();

    static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> previous_{};
    QSocketNotifier* notifier_ = nullptr;
    int received_ = 0;
};

}  // namespace ui
