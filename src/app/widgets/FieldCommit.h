// Taking what the user typed into a line edit: when Enter (or keypad Enter) is pressed
// in it or it loses the focus. The field uses Enter up: in a dialog it would otherwise
// also press the default button and close the window around a value just typed.
#pragma once

#include <functional>

class QLineEdit;

namespace tovi {

// Calls `take` each time; a call made while one is still running (a message box shown
// by `take` takes the focus away) is left out, so `take` may ask the user.
void TakeTypedValues(QLineEdit *field, std::function<void()> take);

} // namespace tovi
