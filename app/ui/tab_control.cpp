/*
 * Lays the tab bar, inset two pixels on each side, over a framed panel that starts one pixel above
 * the bar's bottom. With a tab height of 24 in a 200x100 widget, the panel is (0, 23, 200, 77).
 */
#include "app/ui/tab_control.h"

namespace ui {

TabControl::TabControl(QWidget* parent)
    : QWidget(parent), tabs_(new QTabBar(this)), panel_(new QFrame(this)) {
    tabs_->setDrawBase(false);
    tabs_->setExpanding(false);
    panel_->setFrameShape(QFrame::StyledPanel);
    panel_->lower();
}

void TabControl::resizeEvent(QResizeEvent*) {
    const int tabHeight = tabs_->sizeHint().height();
    tabs_->setGeometry(2, 0, width() - 4, tabHeight);
    panel_->setGeometry(0, tabHeight - 1, width(), height() - tabHeight + 1);
}

}  // namespace ui
