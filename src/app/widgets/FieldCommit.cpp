/*
 * Enter and loss of focus on a line edit both end in one call of the caller's `take`. A helper
 * object is parented to the field, so it is deleted with it. It filters the field's key presses
 * and listens for editingFinished. A guard drops a call made while one is still running.
 */
#include "app/widgets/FieldCommit.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <utility>

namespace tovi {

namespace {

class TTypedValueTaker final : public QObject {
public:
  TTypedValueTaker(QLineEdit *field, std::function<void()> take) : QObject(field), take_(std::move(take)) {
    field->installEventFilter(this);
    connect(field, &QLineEdit::editingFinished, this, [this] { Take(); });
  }

protected:
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    Take();
    // The key is eaten here, so the dialog's default button never gets this Enter.
    return true;
  }

private:
  void Take() {
    // A message box shown by take_ moves the focus, and editingFinished would otherwise call take_
    // again inside itself.
    if (taking_) return;
    taking_ = true;
    take_();
    taking_ = false;
  }

  std::function<void()> take_;
  bool taking_ = false;
};

} // namespace

void TakeTypedValues(QLineEdit *field, std::function<void()> take) {
  new TTypedValueTaker(field, std::move(take));
}

} // namespace tovi
