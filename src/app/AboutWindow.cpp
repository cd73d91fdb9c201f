/*
 * Builds the modal About dialog from the global object's data: a bold title 1.3 times the label's
 * font size, a fixed description, a documentation link when a web site is set, and an Ok button
 * that accepts.
 */
#include "app/AboutWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "appcore/GlobalObject.h"

namespace tovi {

TAboutWindow::TAboutWindow(const TGlobalObject &global, QWidget *parent) : QDialog(parent) {
  setWindowTitle("About");
  setModal(true);
  auto *layout = new QVBoxLayout(this);
  // The title is AppTitle followed directly by VersionText, with nothing added between them.
  auto *title = new QLabel(QString::fromStdString(global.AppTitle() + global.VersionText()), this);
  title->setObjectName("aboutTitle");
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  title->setFont(bold);
  layout->addWidget(title);
  layout->addWidget(
      new QLabel("Tovi Video Converter: video and audio conversion for players, phones and consoles.", this));
  // An empty site shows no link; otherwise the address is HTML-escaped into the anchor and opens
  // in the system browser.
  if (const QString site = QString::fromStdString(global.WebSite()); !site.isEmpty()) {
    auto *link = new QLabel(QString("<a href=\"%1\">Documentation</a>").arg(site.toHtmlEscaped()), this);
    link->setToolTip(site);
    link->setOpenExternalLinks(true);
    layout->addWidget(link);
  }
  auto *ok = new QPushButton("&Ok", this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignRight);
}

} // namespace tovi
