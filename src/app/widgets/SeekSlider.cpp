/*
 * Gives a slider a proxy style that reports the left button for the absolute-set-buttons hint, so
 * a left press moves the knob straight to the pointer; every other hint goes to the base style.
 */
#include "app/widgets/SeekSlider.h"

#include <QProxyStyle>
#include <QSlider>

namespace tovi {

namespace {

class TJumpToClickStyle final : public QProxyStyle {
public:
  int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                QStyleHintReturn *returnData) const override {
    if (hint == SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

} // namespace

void JumpToClick(QSlider *slider) {
  auto *style = new TJumpToClickStyle;
  // QWidget::setStyle does not take ownership, so parenting the style to the slider frees it with
  // the slider.
  style->setParent(slider);
  slider->setStyle(style);
}

} // namespace tovi
