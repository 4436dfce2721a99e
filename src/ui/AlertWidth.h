#pragma once

class QMessageBox;

namespace penwhisk {

/// Makes an alert wide enough for its title in the title bar and a question on one or two
/// lines; Qt sizes a box by its message alone, which leaves a short one narrow. Call it after
/// the texts are set (setting one rebuilds the box's layout).
void widenAlert(QMessageBox* box);

}  // namespace penwhisk
