// Saving a snapshot from a window: the picture full size and at the size it is shown,
// as the settings ask, with every problem told in a box over `parent`.
#pragma once

#include <string>

#include "appcore/Snapshot.h"

class QImage;
class QWidget;

namespace tovi {

// A snapshot folder that cannot be made is replaced by the default one (told first, the
// files then go there), names are never reused, and a file that cannot be written is
// reported with its cause. `folder` receives the folder written to.
TSnapshotResult SaveSnapshotFiles(QWidget *parent, const std::string &settingsFile, const QImage &full,
                                  const QImage &small, std::string &folder);

} // namespace tovi
