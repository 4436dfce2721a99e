/*
 * Adds a zero-height row under a message box's grid, spanning every column, so the box is never
 * narrower than 440 pixels.
 */
#include "ui/AlertWidth.h"

#include <QGridLayout>
#include <QMessageBox>

namespace penwhisk {

namespace {

constexpr int kAlertMinimumWidth = 440;

}  // namespace

void widenAlert(QMessageBox* box) {
  auto* grid = qobject_cast<QGridLayout*>(box->layout());
  if (grid == nullptr) {
    return;
  }
  grid->addItem(new QSpacerItem(kAlertMinimumWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace penwhisk
