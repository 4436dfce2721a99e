#pragma once

#include "settings/state/FeedUpdater.h"

namespace penwhisk {

/// Tells the user what a check they asked for found, in a small message box.
void showUpdateOutcome(const FeedUpdater::Outcome& outcome);

}  // namespace penwhisk
