// The file list's model without widgets: adding files (duplicate rule, duration from the
// probe, zoom mode, output name) and the selection after a removal.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "appcore/ConversionQueue.h"
#include "appcore/OutputNaming.h"
#include "appcore/UnreadableFiles.h"

namespace tovi {

class TGlobalObject;

// Adds `paths` to `rows` in order. Each path is opened once as a temporary converter task
// (the converter's task list is emptied before and after): folders, paths equal
// (exactly, letter case counts) to a row's caption, and files the converter cannot open
// are skipped; the files that did not open go to `skipped` (when given) with their
// causes in words, except a file whose open `stop` ended. A new row is checked and carries its
// output name (the chosen profile's FileExt in the output folder), the probe's duration in whole seconds (0
// when unknown) and the profile's zoom mode. Output-folder warnings go to `warn`. Returns the number of rows
// added. Call it from the thread that drives the converter, while no conversion runs (or from a thread of its
// own while that thread waits). Once `stop` (when given) is set, no further file is opened; a file being
// opened is ended by the converter's Stop.
int AddFilesToList(std::vector<TFileRow> &rows, const std::vector<std::string> &paths,
                   TCustomConverter &converter, const TGlobalObject &global, const TWarningSink &warn = {},
                   const std::atomic<bool> *stop = nullptr, std::vector<TSkippedFile> *skipped = nullptr);

// Sets each row's DestinationFile to the file Start would write now: the half-written
// output of an interrupted run, else a free name with the chosen profile's extension in
// the output folder. Rows that converted keep the name they were written under. Call it
// after the profile or the output folder changed.
void PlanDestinations(std::vector<TFileRow> &rows, const TGlobalObject &global);

// The row to select after row `removed` of `countBefore` rows was removed: the row that
// took its place, or the new last row; -1 when the list is empty.
int RowAfterRemove(int countBefore, int removed);

} // namespace tovi
