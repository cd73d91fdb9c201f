/*
 * Loads the settings, prepares the snapshot folder, writes both images with the settings' options,
 * and shows the folder warning and any write error in a box over parent before returning the
 * result.
 */
#include "app/widgets/SnapshotSaving.h"

#include <QImage>
#include <QMessageBox>

#include "appcore/Settings.h"

namespace tovi {

TSnapshotResult SaveSnapshotFiles(QWidget *parent, const std::string &settingsFile, const QImage &full,
                                  const QImage &small, std::string &folder) {
  TAppSettings settings(settingsFile);
  std::string warning;
  folder = PrepareSnapshotFolder(settings, warning);
  if (!warning.empty()) QMessageBox::warning(parent, "Warning", QString::fromStdString(warning));
  TSnapshotOptions options = SnapshotOptionsFrom(settings);
  // The prepared folder replaces whatever folder the options read from the settings.
  options.Folder = folder;
  TSnapshotResult result = WriteSnapshots(full, small, options);
  if (!result.Error.empty()) QMessageBox::warning(parent, "Warning", QString::fromStdString(result.Error));
  return result;
}

} // namespace tovi
