#include "app/FolderChooser.h"

#include <QFileDialog>
#include <QMessageBox>

#include "appcore/FolderAccess.h"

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

} // namespace tovi
