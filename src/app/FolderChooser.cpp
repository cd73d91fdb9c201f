#include "app/FolderChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

#include <filesystem>
#include <system_error>

#include "appcore/FolderAccess.h"
#include "appcore/GlobalObject.h"

namespace tovi {

std::string ChooseWritableFolder(QWidget *parent, const QString &start, const std::string &appTitle) {
  QFileDialog chooser(parent, "Please select an output directory:", start);
  chooser.setWindowTitle("Browse");
  chooser.setFileMode(QFileDialog::Directory);
  chooser.setOption(QFileDialog::ShowDirsOnly, true);
  while (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty()) {
    const std::string chosen = chooser.selectedFiles().first().toStdString();
    // A disc or another read-only file system can never take the output: asked again,
    // with the cause named. Other problems are told once the folder is chosen.
    const std::string refusal = ChooserRefusalText(ClassifyFolder(ObserveFolder(chosen)), chosen);
    if (refusal.empty()) return chosen;
    QMessageBox::information(parent, QString::fromStdString(appTitle), QString::fromStdString(refusal));
  }
  return {};
}

std::string TypedFolder(QWidget *parent, const QString &typed, const std::string &appTitle) {
  namespace fs = std::filesystem;
  QString text = typed.trimmed();
  if (text.isEmpty()) return {};
  if (text == "~" || text.startsWith("~/")) text = QDir::homePath() + text.mid(1);
  if (!QDir::isAbsolutePath(text)) {
    QMessageBox::warning(parent, "Warning", "The path " + text + " is not a valid directory.");
    return {};
  }
  fs::path folder = fs::path(text.toStdString()).lexically_normal();
  if (!folder.has_filename() && folder.has_relative_path())
    folder = folder.parent_path(); // "/a/b/" is "/a/b"
  // The nearest folder that exists says which mount the new one would be on.
  std::error_code ec;
  fs::path existing = folder;
  while (!fs::exists(existing, ec) && existing.has_relative_path())
    existing = existing.parent_path();
  const std::string refusal =
      ChooserRefusalText(ClassifyFolder(ObserveFolder(existing.string())), folder.string());
  if (!refusal.empty()) {
    QMessageBox::information(parent, QString::fromStdString(appTitle), QString::fromStdString(refusal));
    return {};
  }
  ForceDirectories(folder.string());
  return folder.string();
}

} // namespace tovi
