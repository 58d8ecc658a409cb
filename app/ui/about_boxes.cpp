/*
 * Builds the two modal about boxes from their templates in a fixed-size frame with title bar,
 * window menu and close button, and gives both the application icon.
 */
#include "app/ui/about_boxes.h"

#include "app/res/templates.h"
#include "app/ui/dialog_builder.h"
#include "app/ui/resources.h"

namespace ui {
namespace {

// Flags are set while the dialog is still hidden, before buildDialog fixes its size.
void frameAsAboutBox(QDialog& dialog) {
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    dialog.setModal(true);
}

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    frameAsAboutBox(*this);
    buildDialog(*this, res::kAboutDialog);
    setWindowIcon(appIcon());
}

PictureAboutDialog::PictureAboutDialog(QWidget* parent) : QDialog(parent) {
    frameAsAboutBox(*this);
    buildDialog(*this, res::kPictureAbout);
    setWindowIcon(appIcon());
}

}  // namespace ui
