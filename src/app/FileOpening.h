// Adding files to the list without handing the window to a file that never opens: a
// named pipe nobody writes to, or a device with nothing to deliver, would keep the
// converter's open (and with it the window) waiting for ever.
#pragma once

#include <string>
#include <vector>

#include "appcore/FileList.h"

class QWidget;

namespace tovi {

// AddFilesToList on a thread of its own, while the calling (user-interface) thread keeps
// the window drawn without taking its input. When the files take longer than a moment,
// a window-modal "Opening files" dialog offers Stop, which ends the open under way (the
// converter's Stop) and skips the files not yet opened. The warnings are shown through
// `warn` in the calling thread, after the files are done; the files that were not added,
// with their causes, go to `skipped` (when given). Returns the rows added.
int AddFilesStoppable(QWidget *parent, std::vector<TFileRow> &rows, const std::vector<std::string> &paths,
                      TCustomConverter &converter, const TGlobalObject &global, const TWarningSink &warn,
                      std::vector<TSkippedFile> *skipped = nullptr);

// The one message for a batch: each file that was not added with its cause (SkippedFilesText),
// modal; nothing for an empty list.
void ShowFilesNotAdded(QWidget *parent, const std::vector<TSkippedFile> &skipped);

} // namespace tovi
