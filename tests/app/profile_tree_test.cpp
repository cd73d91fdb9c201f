// The profile drop-down driven as a person does under a real X server: the keyboard
// chooses the highlighted profile, a category opened with the mouse leaves the rows
// where they are, and typing narrows the list to the matching profiles.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <vector>

#include "app/widgets/ProfileTreeBox.h"
#include "appcore/AppcoreTestSupport.h"
#include "appcore/ProfileDisplay.h"
#include "appcore/Settings.h"

using namespace tovi;
using namespace tovi::test;

namespace {

int gArgc = 1;
char gArg0[] = "app_profile_tree_test";
char *gArgv[] = {gArg0, nullptr};

class ProfileTreeTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    app_ = std::make_unique<QApplication>(gArgc, gArgv);
    host_ = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(host_.get());
    layout->addStretch(1);
    tree_ = new TProfileTreeBox(config_.SettingsFile(), host_.get());
    layout->addWidget(tree_);
    host_->setGeometry(100, 500, 480, 80); // room above for the list to open upwards
    host_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
  }
  void TearDown() override {
    host_.reset();
    app_.reset();
  }

  QTreeWidget *Open() {
    QTest::mouseClick(tree_->findChild<QLineEdit *>("profileField"), Qt::LeftButton);
    QTreeWidget *list = tree_->List();
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 5000));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(list));
    return list;
  }
  // The profiles and categories the list shows, in order.
  std::vector<QTreeWidgetItem *> ShownRows(QTreeWidget *list) const {
    std::vector<QTreeWidgetItem *> rows;
    for (int c = 0; c < list->topLevelItemCount(); ++c) {
      QTreeWidgetItem *category = list->topLevelItem(c);
      if (category->isHidden()) continue;
      rows.push_back(category);
      if (!category->isExpanded()) continue;
      for (int p = 0; p < category->childCount(); ++p)
        if (!category->child(p)->isHidden()) rows.push_back(category->child(p));
    }
    return rows;
  }

  std::unique_ptr<QApplication> app_;
  ConfigFolder config_;
  std::unique_ptr<QWidget> host_;
  TProfileTreeBox *tree_ = nullptr;
};

TEST_F(ProfileTreeTest, EnterKeypadEnterAndSpaceChooseTheHighlightedProfile) {
  QSignalSpy chosen(tree_, &TProfileTreeBox::ProfileChosen);
  const int start = tree_->ChosenCode();
  struct Press {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  int expected = start;
  for (const Press press :
       {Press{Qt::Key_Return, {}}, Press{Qt::Key_Enter, Qt::KeypadModifier}, Press{Qt::Key_Space, {}}}) {
    QTreeWidget *list = Open();
    ASSERT_EQ(list->currentItem(), tree_->ProfileItem(expected)) << "the list opens on the chosen profile";
    QTest::keyClick(list, Qt::Key_Down);
    QTreeWidgetItem *next = list->currentItem();
    ASSERT_NE(next, nullptr);
    ASSERT_NE(next, tree_->ProfileItem(expected));
    expected = next->data(0, Qt::UserRole).toInt();
    QTest::keyClick(list, press.key, press.modifiers);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 2000)) << "key " << press.key;
    EXPECT_EQ(tree_->ChosenCode(), expected) << "key " << press.key;
    EXPECT_EQ(tree_->Text().toStdString(), ShownProfileName(expected));
  }
  EXPECT_EQ(chosen.count(), 3);
  EXPECT_EQ(TAppSettings(config_.SettingsFile()).FormatCode(), expected) << "a keyboard choice is kept";

  // On a category, Enter opens or closes it and the list stays.
  QTreeWidget *list = Open();
  QTreeWidgetItem *category = tree_->CategoryItem(expected / 100);
  list->setCurrentItem(category);
  const bool wasOpen = category->isExpanded();
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_NE(category->isExpanded(), wasOpen);
  EXPECT_TRUE(list->isVisible());
  QTest::keyClick(list, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 2000));
  EXPECT_EQ(tree_->ChosenCode(), expected) << "Escape chooses nothing";
}

TEST_F(ProfileTreeTest, OpeningACategoryLeavesTheRowsUnderThePointerWhereTheyAre) {
  // Every category closed: the list shows the 25 category rows, more than fit.
  for (int c = 0; tree_->CategoryItem(c); ++c)
    tree_->CategoryItem(c)->setExpanded(false);
  QTreeWidget *list = Open();
  QScrollBar *bar = list->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the list must be taller than its window for this test";
  // The lowest category row that is cut by the list's bottom edge.
  QTreeWidgetItem *cut = nullptr;
  for (QTreeWidgetItem *row : ShownRows(list)) {
    const QRect r = list->visualItemRect(row);
    if (r.top() < list->viewport()->height() && r.bottom() >= list->viewport()->height()) cut = row;
  }
  ASSERT_NE(cut, nullptr);
  const QPoint where = list->visualItemRect(cut).topLeft() + QPoint(20, 2);
  const int scrolled = bar->value();
  QTest::mouseMove(list->viewport(), where);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, where);
  ASSERT_TRUE(cut->isExpanded());
  // Long enough for anything the list would do after a click (a double-click interval).
  QTest::qWait(QApplication::doubleClickInterval() + 300);
  EXPECT_EQ(bar->value(), scrolled) << "the list scrolled after the click";
  EXPECT_EQ(list->itemAt(where), cut) << "a second click here would land on another row";

  // The pointer moving over the cut row does not pull it into sight either.
  QTest::mouseMove(list->viewport(), where + QPoint(40, 1));
  QTest::qWait(QApplication::doubleClickInterval() + 300);
  EXPECT_EQ(bar->value(), scrolled);
  EXPECT_EQ(list->itemAt(where), cut);

  // Scrolled on (as the wheel does), a click on the category's first profile chooses it.
  QTreeWidgetItem *first = cut->child(0);
  bar->setValue(bar->value() + 4);
  const QPoint onFirst = list->visualItemRect(first).center();
  ASSERT_LT(onFirst.y(), list->viewport()->height());
  QTest::mouseMove(list->viewport(), onFirst);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onFirst);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 2000));
  EXPECT_EQ(tree_->ChosenCode(), first->data(0, Qt::UserRole).toInt());
}

TEST_F(ProfileTreeTest, TypingShowsOnlyTheMatchingProfilesWithTheirCategories) {
  // One closed category, to see that a filter opens it and that clearing closes it again.
  tree_->CategoryItem(3)->setExpanded(false);
  const int start = tree_->ChosenCode();
  QTreeWidget *list = Open();
  std::vector<bool> openBefore;
  for (int c = 0; tree_->CategoryItem(c); ++c)
    openBefore.push_back(tree_->CategoryItem(c)->isExpanded());
  for (const char *filter : {"hevc", "psp"}) {
    for (int i = 0; i < 8; ++i)
      QTest::keyClick(list, Qt::Key_Backspace);
    QTest::keyClicks(list, filter);
    EXPECT_TRUE(tree_->Text().contains(filter)) << "the field shows what is typed";
    const std::vector<QTreeWidgetItem *> rows = ShownRows(list);
    int profiles = 0;
    for (QTreeWidgetItem *row : rows) {
      if (row->parent()) {
        ++profiles;
        const std::string name =
            row->text(0).toLower().toStdString() + " " + row->parent()->text(0).toLower().toStdString();
        EXPECT_NE(name.find(filter), std::string::npos) << row->text(0).toStdString();
      } else {
        EXPECT_TRUE(row->isExpanded()) << "the category of a match is open";
        int shownChildren = 0;
        for (int p = 0; p < row->childCount(); ++p)
          shownChildren += row->child(p)->isHidden() ? 0 : 1;
        EXPECT_GT(shownChildren, 0) << row->text(0).toStdString() << " is shown without a match";
      }
    }
    EXPECT_GE(profiles, 2) << filter;
    EXPECT_LT(profiles, 20) << filter;
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_NE(list->currentItem()->parent(), nullptr) << "a matching profile is highlighted";
  }
  // "psp" lists the PSP profiles; Escape clears the filter and keeps the list open.
  int psp = 0;
  for (QTreeWidgetItem *row : ShownRows(list))
    psp += row->parent() && row->text(0).startsWith("PSP") ? 1 : 0;
  EXPECT_GE(psp, 4);
  QTest::keyClick(list, Qt::Key_Escape);
  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(tree_->Text().toStdString(), ShownProfileName(start));
  for (int c = 0; tree_->CategoryItem(c); ++c) {
    EXPECT_EQ(tree_->CategoryItem(c)->isExpanded(), openBefore[static_cast<std::size_t>(c)]) << c;
    EXPECT_FALSE(tree_->CategoryItem(c)->isHidden());
    for (int p = 0; p < tree_->CategoryItem(c)->childCount(); ++p)
      EXPECT_FALSE(tree_->CategoryItem(c)->child(p)->isHidden());
  }

  // Typed again, Enter chooses the highlighted match; the list comes back whole next time.
  QTest::keyClicks(list, "hevc");
  const int match = list->currentItem()->data(0, Qt::UserRole).toInt();
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 2000));
  EXPECT_EQ(tree_->ChosenCode(), match);
  EXPECT_NE(ShownProfileName(match).find("HEVC"), std::string::npos);
  list = Open();
  for (int c = 0; tree_->CategoryItem(c); ++c)
    EXPECT_FALSE(tree_->CategoryItem(c)->isHidden());
  EXPECT_FALSE(tree_->CategoryItem(3)->isExpanded()) << "the filter's openings are not kept";
}

} // namespace
