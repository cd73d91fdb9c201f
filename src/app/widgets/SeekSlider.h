// Position bars of the dialogs that play a file: a press on the groove puts the knob
// where the pointer is (rather than paging towards it), so a click picks a time as a
// drag does and the seek that follows goes there.
#pragma once

class QSlider;

namespace tovi {

// Gives `slider` the jump-to-click behaviour; the style object belongs to the slider.
void JumpToClick(QSlider *slider);

} // namespace tovi
