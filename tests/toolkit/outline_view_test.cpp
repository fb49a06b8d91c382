/*
 * Tests an outline view shown as a flat list, using one `Names` object as both its data source and
 * its delegate. `show` registers a "NameCell" factory, attaches `names` and reloads. The tests
 * then check several behaviours: rows stay as taken at reload, keyed cells are reused, and user
 * and program selection give different delegate callbacks. They also cover row geometry and a
 * subclass that chooses the context menu and key handling.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "toolkit/controls.h"
#include "toolkit/menu.h"
#include "toolkit/outline_view.h"
#include "toolkit_fixture.h"

namespace toolkit {
namespace {

using testing::Journal;

// A flat list of names; each row's cell shows its name. Journals the
// delegate callbacks; can refuse to select one name.
struct Names : OutlineViewDataSource, OutlineViewDelegate {
  // The rows the list gets at each reload; changing this vector shows no change until the next
  // `reloadData`.
  std::vector<std::string> names;
  // The name `shouldSelectItem` rejects; the selection test clears it before each case.
  std::string refused;
  // Cells are keyed by their name.
  bool keyed = false;
  Journal journal;

  // Only the root (null item) has children, so the outline stays one level deep.
  std::size_t numberOfChildren(OutlineView&, const OutlineItem* item) override {
    return item ? 0 : names.size();
  }
  // The item wraps a `std::string`, which the other callbacks take back out with `std::any_cast`;
  // `index` must be below `names.size()`.
  OutlineItem child(OutlineView&, std::size_t index, const OutlineItem*) override {
    return names[index];
  }
  // The cast relies on the factory registered in `show`, which always makes a `TableCellView` with
  // a text field.
  std::shared_ptr<View> viewFor(OutlineView& view, const OutlineItem& item) override {
    auto cell = std::static_pointer_cast<TableCellView>(view.makeView("NameCell"));
    cell->textField()->setStringValue(std::any_cast<std::string>(item));
    return cell;
  }
  // With no key the list has nothing to match, so a reload makes fresh cells for every row.
  std::optional<std::string> cellKey(OutlineView&, const OutlineItem& item) override {
    return keyed ? std::optional<std::string>(std::any_cast<std::string>(item)) : std::nullopt;
  }
  bool shouldSelectItem(OutlineView&, const OutlineItem& item) override {
    return std::any_cast<std::string>(item) != refused;
  }
  // The selection test expects this only for user clicks, never for program selection.
  void selectionIsChanging(OutlineView&) override { journal.add("isChanging"); }
  void selectionDidChange(OutlineView& view) override {
    journal.add("didChange " + std::to_string(view.selectedRow()));
  }
};

// Each test starts with the three names Work, Home and Focus shown in a 200 by 300 list.
struct OutlineViewTest : testing::ToolkitTest {
  std::shared_ptr<Names> names = std::make_shared<Names>();
  std::shared_ptr<OutlineView> list = std::make_shared<OutlineView>(Rect{{0, 0}, {200, 300}});

  void SetUp() override {
    names->names = {"Work", "Home", "Focus"};
    show(*list);
  }

  // Shows `names` in `view`.
  void show(OutlineView& view) {
    // `makeView("NameCell")` calls this factory, so `viewFor` always gets a cell that has a text
    // field.
    view.registerCell("NameCell", [] {
      auto cell = std::make_shared<TableCellView>();
      cell->setTextField(std::make_shared<TextField>());
      return cell;
    });
    view.setDataSource(names);
    view.setDelegate(names);
    view.reloadData();
  }
};

TEST_F(OutlineViewTest, ReloadTakesASnapshotOfTheItems) {
  // Nothing reloads after this assignment, so the rows still show the three names from `SetUp`.
  names->names = {"Other"};
  EXPECT_EQ(driver.rowTexts(*list), (std::vector<std::string>{"Work", "Home", "Focus"}));
  ASSERT_NE(list->itemAtRow(2), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*list->itemAtRow(2)), "Focus");

  list->reloadData();
  EXPECT_EQ(driver.rowTexts(*list), (std::vector<std::string>{"Other"}));
  EXPECT_EQ(list->itemAtRow(1), nullptr);
  EXPECT_EQ(list->makeView("NameCell")->identifier(), "NameCell");
  EXPECT_EQ(list->makeView("Unknown"), nullptr);
}

// With keyed cells a reload keeps the cells of the keys still there (a
// repeated key's cells in row order) and makes cells only for the new rows.
// The cells change in one step: the list tells `changed` as often for three
// rows as for three hundred.
TEST_F(OutlineViewTest, AReloadKeepsTheCellsOfUnchangedKeys) {
  // Collects each row's cell pointer so that identities can be compared across reloads.
  auto cells = [&] {
    std::vector<View*> out;
    for (std::size_t row = 0; row < list->numberOfRows(); ++row)
      out.push_back(list->viewAtRow(static_cast<int>(row)));
    return out;
  };
  names->keyed = true;
  names->names = {"Work", "Home", "Work"};
  list->reloadData();
  const auto before = cells();

  // Before the reload the rows are Work(0), Home(1), Work(2). Home takes cell 1 and Focus gets a
  // new cell. The two Works take cells 0 and 2 in row order.
  names->names = {"Home", "Focus", "Work", "Work"};
  list->reloadData();
  const auto after = cells();
  EXPECT_EQ(driver.rowTexts(*list), names->names);
  EXPECT_EQ(after[0], before[1]);
  EXPECT_EQ(std::count(before.begin(), before.end(), after[1]), 0);
  EXPECT_EQ(after[2], before[0]);
  EXPECT_EQ(after[3], before[2]);
  std::vector<View*> subviews;
  for (const auto& view : list->subviews())
    subviews.push_back(view.get());
  EXPECT_EQ(subviews, after);
  // Row 2 starts at 2 × 26 = 52, and its cell is 24 high, which leaves out the 2-point gap.
  EXPECT_EQ(after[2]->frame(), (Rect{{0, 52}, {200, 24}}));
  EXPECT_EQ(before[1]->superview(), list.get());

  // Once keys are gone, no cell from the keyed reload may come back.
  names->keyed = false;
  list->reloadData();
  for (View* cell : cells())
    EXPECT_EQ(std::count(after.begin(), after.end(), cell), 0);

  // Counts `changed` signals during a single reload, so 300 rows and 3 rows must give the same
  // count.
  auto changesOfReload = [&](std::size_t rows) {
    names->names.assign(rows, "Row");
    int changes = 0;
    const auto id = list->changed.connect([&] { ++changes; });
    list->reloadData();
    list->changed.disconnect(id);
    return changes;
  };
  EXPECT_EQ(changesOfReload(300), changesOfReload(3));
}

TEST_F(OutlineViewTest, ReloadDropsSelectedRowsPastTheEnd) {
  // Row 2 is valid only until the list shrinks to one row. The reload then clears it and reports a
  // single `didChange -1`.
  list->selectRowIndexes({2}, false);
  names->journal.entries.clear();
  names->names = {"Work"};
  list->reloadData();
  EXPECT_EQ(list->selectedRow(), -1);
  EXPECT_EQ(names->journal.entries, (std::vector<std::string>{"didChange -1"}));
}

TEST_F(OutlineViewTest, SelectionCallbacksOfUserAndProgram) {
  struct Case {
    const char* what;
    std::function<void(OutlineViewTest&)> act;
    int selected;
    std::vector<std::string> journal;
  };
  const Case cases[] = {
      {"program selects",
       [](auto& t) { t.list->selectRowIndexes({1}, false); },
       1,
       {"didChange 1"}},
      {"program selects the same row again",
       [](auto& t) {
         // Selecting the row that is already selected is expected to report nothing more.
         t.list->selectRowIndexes({1}, false);
         t.list->selectRowIndexes({1}, false);
       },
       1,
       {"didChange 1"}},
      {"user clicks a row",
       [](auto& t) { t.driver.clickRow(*t.list, 2); },
       2,
       {"isChanging", "didChange 2"}},
      {"user clicks the selected row",
       [](auto& t) {
         // A second click on the selected row gives no callbacks.
         t.driver.clickRow(*t.list, 0);
         t.driver.clickRow(*t.list, 0);
       },
       0,
       {"isChanging", "didChange 0"}},
      {"user clicks empty space",
       [](auto& t) {
         t.list->selectRowIndexes({0}, false);
         t.driver.clickEmptySpace(*t.list);
       },
       -1,
       {"didChange 0", "isChanging", "didChange -1"}},
      {"user clicks empty space with nothing selected",
       [](auto& t) { t.driver.clickEmptySpace(*t.list); },
       -1,
       {}},
      {"program deselects",
       [](auto& t) {
         t.list->selectRowIndexes({0}, false);
         t.list->deselectAll();
       },
       -1,
       {"didChange 0", "didChange -1"}},
      {"delegate refuses the row",
       [](auto& t) {
         // Refusing the row makes `clickRow` return false and leaves the journal empty.
         t.names->refused = "Home";
         EXPECT_FALSE(t.driver.clickRow(*t.list, 1));
       },
       -1,
       {}},
      {"click out of range", [](auto& t) { EXPECT_FALSE(t.driver.clickRow(*t.list, 3)); }, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Deselecting before the journal is cleared keeps this reset's callbacks out of each case's
    // expected journal.
    list->deselectAll();
    names->refused.clear();
    names->journal.entries.clear();
    c.act(*this);
    EXPECT_EQ(list->selectedRow(), c.selected);
    EXPECT_EQ(names->journal.entries, c.journal);
  }
}

TEST_F(OutlineViewTest, MultipleSelectionExtendsOnlyWhenAllowed) {
  driver.clickRow(*list, 0);
  // Multiple selection is still off here, so the extending click replaces the selection with {2}.
  driver.clickRow(*list, 2, /*extend=*/true);
  EXPECT_EQ(list->selectedRowIndexes(), (std::set<std::size_t>{2}));

  list->setAllowsMultipleSelection(true);
  driver.clickRow(*list, 0, true);
  EXPECT_EQ(list->selectedRowIndexes(), (std::set<std::size_t>{0, 2}));
  // An extending click on a selected row removes it from the selection.
  driver.clickRow(*list, 2, true);
  EXPECT_EQ(list->selectedRowIndexes(), (std::set<std::size_t>{0}));
  // Index 7 is past the three rows and is dropped; passing true keeps row 0.
  list->selectRowIndexes({1, 7}, true);
  EXPECT_EQ(list->selectedRowIndexes(), (std::set<std::size_t>{0, 1}));
}

TEST_F(OutlineViewTest, GeometryOfRows) {
  // Rows of 24 with 2 between them.
  EXPECT_EQ(list->rectOfRow(1), (Rect{{0, 26}, {200, 26}}));
  EXPECT_EQ(list->rowAtPoint({10, 0}), 0);
  EXPECT_EQ(list->rowAtPoint({10, 51.9}), 1);
  EXPECT_EQ(list->rowAtPoint({10, 52}), 2);
  EXPECT_EQ(list->rowAtPoint({10, 78}), -1);
  EXPECT_EQ(list->rowAtPoint({-1, 10}), -1);
  EXPECT_EQ(list->contentHeight(), 78);

  View* cell = list->viewAtRow(1);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(list->rowForView(cell), 1);
  // A view nested inside a cell maps to that cell's row.
  EXPECT_EQ(list->rowForView(static_cast<TableCellView*>(cell)->textField()), 1);
  EXPECT_EQ(list->rowForView(list.get()), -1);
  EXPECT_EQ(list->rowForView(nullptr), -1);
}

// A list whose context menu acts on the clicked row: a right-click on an
// unselected row selects only it; below the rows there is no menu; key
// equivalents reach the menu only while a row is selected.
class ContextMenuList : public OutlineView {
 public:
  using OutlineView::OutlineView;

 protected:
  // A point below the rows gives no menu. A right-click on a selected row keeps the whole
  // selection, so the menu acts on every selected row.
  std::shared_ptr<Menu> menuForEvent(Point point) override {
    int row = rowAtPoint(point);
    if (row < 0) return nullptr;
    if (!selectedRowIndexes().contains(static_cast<std::size_t>(row)))
      selectRowIndexes({static_cast<std::size_t>(row)}, false);
    return menu();
  }
  // Key equivalents are ignored while no row is selected or no menu is set.
  bool keyDown(const std::string& key, std::uint64_t modifiers) override {
    return selectedRow() >= 0 && menu() && menu()->performKeyEquivalent(key, modifiers);
  }
};

TEST_F(OutlineViewTest, SubclassesDecideTheContextMenuAndKeys) {
  auto contextList = std::make_shared<ContextMenuList>(Rect{{0, 0}, {200, 300}});
  show(*contextList);
  contextList->setAllowsMultipleSelection(true);
  int deletes = 0;
  auto menu = std::make_shared<Menu>();
  menu->addItem(MenuItem::make(
      "Delete", [&](MenuItem&) { ++deletes; }, "d"));
  contextList->setMenu(menu);

  // Nothing is selected yet, so the key goes unhandled and the item does not fire.
  EXPECT_FALSE(driver.pressKey(*contextList, "d", kCommandKeyMask));
  EXPECT_EQ(deletes, 0);

  auto shown = driver.rightClickRow(*contextList, 1);
  EXPECT_EQ(shown, menu);
  EXPECT_TRUE(menu->isOpen());
  ASSERT_TRUE(menu->lastPopUp());
  EXPECT_EQ(menu->lastPopUp()->view, contextList.get());
  EXPECT_EQ(contextList->clickedRow(), 1);
  EXPECT_EQ(contextList->selectedRowIndexes(), (std::set<std::size_t>{1}));
  menu->close();

  contextList->selectRowIndexes({0, 2}, false);
  driver.rightClickRow(*contextList, 2);
  EXPECT_EQ(contextList->selectedRowIndexes(), (std::set<std::size_t>{0, 2}));
  menu->close();

  // Row 99 is below the content, so no menu opens and `clickedRow` becomes -1. Rows {0, 2} stay
  // selected.
  EXPECT_EQ(driver.rightClickRow(*contextList, 99), nullptr);
  EXPECT_EQ(contextList->clickedRow(), -1);

  // The selection from the earlier right-clicks is still there, so the key reaches the menu and
  // fires Delete once.
  EXPECT_TRUE(driver.pressKey(*contextList, "d", kCommandKeyMask));
  EXPECT_EQ(deletes, 1);
}

}  // namespace
}  // namespace toolkit
