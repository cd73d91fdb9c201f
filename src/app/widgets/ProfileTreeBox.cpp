/*
 * Builds a popup tree of categories and profiles, lets the user pick one by click or keyboard, and
 * narrows the tree as the user types. Rebuild fills the tree from the catalogue and the settings
 * file. Clicks and keys go through OnItemClicked and ListKey to ChooseProfile, which records the
 * code and updates the field. ApplyFilter hides rows that do not match; it saves which categories
 * were open when the first letter is typed and restores them when the filter is cleared. Hiding
 * the popup always clears the filter, including when a click outside closes it.
 */
#include "app/widgets/ProfileTreeBox.h"
#include "app/widgets/ThemeColors.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <functional>

#include "appcore/ProfileCatalog.h"
#include "appcore/ProfileDisplay.h"
#include "appcore/Settings.h"

namespace tovi {
namespace {

// Categories store their index under the code role; profiles store category * 100 + row. The
// second role tells the two kinds of item apart.
constexpr int kCodeRole = Qt::UserRole;
constexpr int kIsCategoryRole = Qt::UserRole + 1;

// A small badge per category: a coloured rounded square with the category's initial.
QIcon CategoryIcon(int index, const QString &name) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Each category gets a hue 47 degrees further round the wheel, so neighbouring badges differ;
  // for example, index 3 gets hue 141.
  p.setBrush(QColor::fromHsv((index * 47) % 360, 150, 200));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(18);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, name.left(1));
  return QIcon(pixmap);
}

// The popup list: its keys go to the box first, and it says when it closes (a click
// outside closes a popup without asking anybody).
class TProfileList final : public QTreeWidget {
public:
  explicit TProfileList(QWidget *parent) : QTreeWidget(parent) {}
  std::function<bool(QKeyEvent *)> OnKey;
  std::function<void()> OnHide;

protected:
  void keyPressEvent(QKeyEvent *event) override {
    // When OnKey returns true the key is consumed. Otherwise the tree handles it as usual, which
    // is how the arrow keys move the highlight.
    if (OnKey && OnKey(event)) return;
    QTreeWidget::keyPressEvent(event);
    // The view does not scroll by itself (see the constructor): the keyboard's highlight
    // is brought into sight here.
    if (currentItem()) scrollToItem(currentItem());
  }
  void hideEvent(QHideEvent *event) override {
    QTreeWidget::hideEvent(event);
    // Runs after the base hide, so every way the popup closes reaches the box, including a click
    // outside.
    if (OnHide) OnHide();
  }
};

// Ctrl, Alt and Meta combinations are rejected, but Shift is allowed so capital letters can be
// typed. Space is not filter text because it chooses a row.
bool IsFilterText(const QKeyEvent *event) {
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const QString text = event->text();
  return !text.isEmpty() &&
         std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint() && !c.isSpace(); });
}

} // namespace

TProfileTreeBox::TProfileTreeBox(std::string settingsFile, QWidget *parent)
    : QWidget(parent), settingsFile_(std::move(settingsFile)) {
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  field_ = new QLineEdit(this);
  field_->setReadOnly(true);
  field_->setObjectName("profileField");
  field_->installEventFilter(this);
  arrow_ = new QToolButton(this);
  arrow_->setArrowType(Qt::UpArrow);
  arrow_->setObjectName("profileArrow");
  layout->addWidget(field_, 1);
  layout->addWidget(arrow_);
  connect(arrow_, &QToolButton::clicked, this, [this] { list_->isVisible() ? HideList() : ShowList(); });

  auto *list = new TProfileList(this);
  list->OnKey = [this](QKeyEvent *event) { return ListKey(event); };
  list->OnHide = [this] { ApplyFilter({}); };
  list_ = list;
  // Although the list has a parent, this makes it a separate popup window that closes when the
  // user clicks outside it.
  list_->setWindowFlags(Qt::Popup);
  list_->setObjectName("profileList");
  list_->setHeaderHidden(true);
  list_->setColumnCount(1);
  list_->setMouseTracking(true);
  list_->setExpandsOnDoubleClick(false); // a click toggles a category already
  list_->setUniformRowHeights(true);
  // A view scrolls the current row into sight on its own, also half a second after a
  // press and whenever the pointer highlights a row cut by the edge: the rows would move
  // away from under the pointer just before the next click.
  list_->setAutoScroll(false);
  list_->header()->setStretchLastSection(true);
  connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { OnItemClicked(item); });
  // itemEntered needs the mouse tracking set above. Hovering moves the current item, so Enter acts
  // on the row under the pointer.
  connect(list_, &QTreeWidget::itemEntered, this,
          [this](QTreeWidgetItem *item) { list_->setCurrentItem(item); });
  Rebuild();
}

void TProfileTreeBox::Rebuild() {
  const TAppSettings settings(settingsFile_);
  // Rebuilding drops any typed filter along with the saved open states.
  filter_.clear();
  openBeforeFilter_.clear();
  list_->clear();
  const auto categories = ProfileCategories();
  QFont bold = list_->font();
  bold.setBold(true);
  for (int c = 0; c < static_cast<int>(categories.size()); ++c) {
    const QString name = QString::fromStdString(ShownCategoryName(c));
    auto *category = new QTreeWidgetItem(list_, QStringList{name});
    category->setData(0, kCodeRole, c);
    category->setData(0, kIsCategoryRole, true);
    category->setFont(0, bold);
    category->setIcon(0, CategoryIcon(c, name));
    category->setFlags(Qt::ItemIsEnabled);
    const int count = static_cast<int>(categories[static_cast<std::size_t>(c)].Profiles.size());
    for (int p = 0; p < count; ++p) {
      // ProfileItem decodes codes with / 100 and % 100, so a code identifies a single row only
      // while a category holds fewer than 100 profiles. For example, category 2, row 5 gets code
      // 205.
      const int code = c * 100 + p;
      auto *profile =
          new QTreeWidgetItem(category, QStringList{QString::fromStdString(ShownProfileName(code))});
      profile->setData(0, kCodeRole, code);
      profile->setData(0, kIsCategoryRole, false);
      profile->setForeground(0, ProfileTextColor(list_->palette()));
    }
    category->setExpanded(!settings.CategoryCollapsed(c));
  }
  const TChosenProfile chosen = ChosenProfile(settings);
  chosenCode_ = chosen.Code;
  field_->setText(QString::fromStdString(chosen.Text));
  field_->setCursorPosition(0);
  // An unknown chosen code leaves the highlight wherever clear() left it.
  if (QTreeWidgetItem *item = ProfileItem(chosenCode_)) list_->setCurrentItem(item);
}

void TProfileTreeBox::SaveTreeState() const {
  TAppSettings settings(settingsFile_);
  // Indices match the c that Rebuild passes to CategoryCollapsed, so each state reloads into the
  // same category.
  for (int c = 0; c < list_->topLevelItemCount(); ++c)
    settings.SetCategoryCollapsed(c, !list_->topLevelItem(c)->isExpanded());
}

QString TProfileTreeBox::Text() const { return field_->text(); }

QTreeWidgetItem *TProfileTreeBox::CategoryItem(int index) const {
  return index >= 0 && index < list_->topLevelItemCount() ? list_->topLevelItem(index) : nullptr;
}

QTreeWidgetItem *TProfileTreeBox::ProfileItem(int code) const {
  QTreeWidgetItem *category = CategoryItem(code / 100);
  // C++ division truncates toward zero, so -1 / 100 is 0. The code < 0 test is what stops a
  // negative code from naming a row of category 0.
  if (!category || code < 0 || code % 100 >= category->childCount()) return nullptr;
  return category->child(code % 100);
}

bool TProfileTreeBox::ChooseProfile(int code) {
  const std::string name = ShownProfileName(code);
  // An unknown code changes nothing: no settings write, no signal.
  if (name.empty()) return false;
  // This must come before setText. Clearing a filter writes the saved pre-filter text back into
  // the field, which would overwrite the new name.
  ApplyFilter({}); // the whole list again, as it was before typing
  if (writesChoice_) TAppSettings(settingsFile_).SetFormat(name, code);
  chosenCode_ = code;
  field_->setText(QString::fromStdString(name));
  field_->setCursorPosition(0);
  if (QTreeWidgetItem *item = ProfileItem(code)) list_->setCurrentItem(item);
  // Emitted whether or not the choice was written to the settings file.
  emit ProfileChosen(code);
  return true;
}

void TProfileTreeBox::ShowList() {
  if (QTreeWidgetItem *item = ProfileItem(chosenCode_)) {
    list_->setCurrentItem(item);
    list_->scrollToItem(item);
  }
  // Opens upwards over the window when there is room above the field, else downwards.
  const int rowHeight = list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) : fontMetrics().height() + 4;
  const int height = std::min(22 * rowHeight, 480);
  const QPoint topLeft = mapToGlobal(QPoint(0, 0));
  const QScreen *screen = this->screen();
  const int screenTop = screen ? screen->availableGeometry().top() : 0;
  // Opens upward only if the whole list fits below the screen's available top; otherwise it opens
  // just under the box.
  const int y = topLeft.y() - height >= screenTop ? topLeft.y() - height : topLeft.y() + this->height();
  list_->setGeometry(topLeft.x(), y, std::max(width(), 320), height);
  list_->show();
  // Focus is needed so keys reach keyPressEvent and from there ListKey.
  list_->setFocus();
}

void TProfileTreeBox::HideList() { list_->hide(); }

void TProfileTreeBox::OnItemClicked(QTreeWidgetItem *item) {
  // A click on a category only opens or closes it; a null item is ignored.
  if (!item || item->data(0, kIsCategoryRole).toBool()) {
    if (item) item->setExpanded(!item->isExpanded());
    return;
  }
  ChooseProfile(item->data(0, kCodeRole).toInt());
  // The hide calls ApplyFilter({}) again, which returns at once because ChooseProfile already
  // cleared the filter.
  HideList();
}

bool TProfileTreeBox::ListKey(QKeyEvent *event) {
  QTreeWidgetItem *current = list_->currentItem();
  switch (event->key()) {
  case Qt::Key_Return:
  case Qt::Key_Enter:
  case Qt::Key_Space:
    // Enter and Space are always consumed, even when there is no current row or it is hidden.
    if (current && !current->isHidden()) OnItemClicked(current);
    return true;
  case Qt::Key_Escape:
    // The first Escape clears a filter; a second Escape, with no filter, closes the list.
    if (filter_.isEmpty())
      HideList();
    else
      ApplyFilter({});
    return true;
  case Qt::Key_Backspace:
    // Backspacing the last letter passes an empty filter, which restores the full tree.
    if (!filter_.isEmpty()) ApplyFilter(filter_.chopped(1));
    return true;
  default:
    if (!IsFilterText(event)) return false;
    ApplyFilter(filter_ + event->text());
    return true;
  }
}

void TProfileTreeBox::ApplyFilter(const QString &filter) {
  // Returning early on an unchanged filter also stops the saved open states from being snapshotted
  // twice.
  if (filter == filter_) return;
  const int categories = list_->topLevelItemCount();
  // The snapshot is taken only on the step from no filter to some filter.
  if (filter_.isEmpty()) {
    openBeforeFilter_.assign(static_cast<std::size_t>(categories), false);
    for (int c = 0; c < categories; ++c)
      openBeforeFilter_[static_cast<std::size_t>(c)] = list_->topLevelItem(c)->isExpanded();
    textBeforeFilter_ = field_->text();
  }
  filter_ = filter;
  QTreeWidgetItem *firstMatch = nullptr;
  for (int c = 0; c < categories; ++c) {
    QTreeWidgetItem *category = list_->topLevelItem(c);
    const bool categoryMatches = category->text(0).contains(filter_, Qt::CaseInsensitive);
    int shown = 0;
    for (int p = 0; p < category->childCount(); ++p) {
      QTreeWidgetItem *profile = category->child(p);
      // A category whose name matches shows all its profiles. For example, typing "au" would show
      // every profile of a category named "Audio".
      const bool match = categoryMatches || profile->text(0).contains(filter_, Qt::CaseInsensitive);
      profile->setHidden(!match);
      if (match && !firstMatch) firstMatch = profile;
      shown += match ? 1 : 0;
    }
    // A category with no visible profile is hidden, so its open state is left alone while
    // filtering.
    category->setHidden(shown == 0);
    if (filter_.isEmpty())
      category->setExpanded(c < static_cast<int>(openBeforeFilter_.size()) &&
                            openBeforeFilter_[static_cast<std::size_t>(c)]);
    else if (shown > 0)
      category->setExpanded(true);
  }
  if (filter_.isEmpty()) {
    openBeforeFilter_.clear();
    field_->setText(textBeforeFilter_);
    field_->setCursorPosition(0);
    // Once the filter is gone, the highlight returns to the chosen profile rather than the last
    // match.
    firstMatch = ProfileItem(chosenCode_);
  } else {
    field_->setText(filter_);
  }
  if (firstMatch) {
    list_->setCurrentItem(firstMatch);
    list_->scrollToItem(firstMatch);
  }
}

bool TProfileTreeBox::eventFilter(QObject *watched, QEvent *event) {
  // The press is swallowed, so the read-only field never takes the click itself and the list
  // toggles instead.
  if (watched == field_ && event->type() == QEvent::MouseButtonPress && isEnabled()) {
    list_->isVisible() ? HideList() : ShowList();
    return true;
  }
  // The closed field opens the list from the keyboard too; typing starts a filter.
  if (watched == field_ && event->type() == QEvent::KeyPress && isEnabled() && !list_->isVisible()) {
    auto *key = static_cast<QKeyEvent *>(event);
    const int k = key->key();
    if (k == Qt::Key_Down || k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter ||
        k == Qt::Key_F4) {
      ShowList();
      return true;
    }
    if (IsFilterText(key)) {
      ShowList();
      // ShowList first highlights the chosen profile; the filter then moves the highlight to the
      // first match of the typed letter.
      ApplyFilter(key->text());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

} // namespace tovi
