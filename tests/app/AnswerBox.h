// Answering the message box a window is about to show, from the event loop of the call
// that shows it (a modal box would otherwise keep a test waiting).
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>

namespace tovi::test {

// Presses `button` on the next message box and keeps its text in `text` when given.
inline void AnswerNextBox(QMessageBox::StandardButton button, QString *text = nullptr) {
  auto *timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, button, text] {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
        timer->stop();
        timer->deleteLater();
        if (text) *text = box->text();
        box->button(button)->click();
        return;
      }
  });
  timer->start(20);
}

inline void AnswerNextBox(QString *text) { AnswerNextBox(QMessageBox::Ok, text); }
inline void AnswerNextBox(QMessageBox::StandardButton button, QString &text) { AnswerNextBox(button, &text); }

} // namespace tovi::test
