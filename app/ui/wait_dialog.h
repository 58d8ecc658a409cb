// The wait window over the job runner: the runner's caption and detail text, its progress every
// 100 ms, no close button, Enter and Escape swallowed; it closes when the runner does (the job's
// completion, jobRunning 0, or the removal of the device).
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include "app/device/job_runner.h"
#include "app/device/transfer_context.h"

namespace ui {

class WaitDialog : public QDialog {
    Q_OBJECT
public:
    explicit WaitDialog(device::TransferContext& context, QWidget* parent = nullptr);

    int exec() override;
    QLineEdit* detail() const { return detail_; }
    const device::JobRunner& runner() const { return runner_; }

    // The dialog shown now, or none (tests and screenshots).
    static WaitDialog* current();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void tick();
    void pump();

    device::JobRunner runner_;
    QLineEdit* detail_;
    QProgressBar* progress_;
    QTimer timer_;
    QTimer pump_;
};

// Text of the platform's 8-bit strings for the window: the wait window's full-width colon comes
// as its two GBK bytes.
QString fromWindowText(const std::string& text);

}  // namespace ui
