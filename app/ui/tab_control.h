// A plain tab control: a row of tabs over a framed panel. The controls shown on the panel are the
// dialog's own, lying above it.
#pragma once

#include <QFrame>
#include <QTabBar>

namespace ui {

class TabControl : public QWidget {
    Q_OBJECT
public:
    explicit TabControl(QWidget* parent = nullptr);
    QTabBar* tabBar() const { return tabs_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QTabBar* tabs_;
    QFrame* panel_;
};

}  // namespace ui
