// The two about boxes: the small one of the window menu and the picture box of ABOUT.
#pragma once

#include <QDialog>

namespace ui {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

class PictureAboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit PictureAboutDialog(QWidget* parent = nullptr);
};

}  // namespace ui
