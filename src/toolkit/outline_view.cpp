/*
 * Implements the flat list. reloadData snapshots the data source's top-level items into rows,
 * asking the delegate for heights, cell keys and cells, and reuses cells of the previous rows that
 * share a key. It then lays the cells out top to bottom and places them after the other subviews.
 * The geometry methods recompute row positions by summing heights plus vertical spacing on each
 * call. Selection is a set of row indexes changed through changeSelection, which emits changed and
 * tells the delegate. The user* methods are the input entry points the headless driver calls.
 */
#include "toolkit/outline_view.h"

#include <unordered_map>
#include <unordered_set>

#include "toolkit/menu.h"

namespace toolkit {

void OutlineView::reloadData() {
  auto source = dataSource_.lock();
  auto delegate = delegate_.lock();
  std::vector<Row> rows;
  if (source) {
    // A null parent asks for the top level; children of items are never requested, so the list
    // stays flat.
    const std::size_t count = source->numberOfChildren(*this, nullptr);
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
      rows.push_back({source->child(*this, i, nullptr), nullptr, rowHeight_, std::nullopt});
  }
  // The shown cells a new row may keep, by key; the last of each list is the
  // topmost row's.
  std::unordered_map<std::string, std::vector<std::shared_ptr<View>>> reusable;
  std::unordered_set<const View*> shownCells;
  // The old rows are walked bottom to top, so the back of each list is the topmost old cell and
  // pop_back hands cells out in top-to-bottom order. Old rows 0 and 3 with key "a" give [cell3,
  // cell0]; the first new "a" row takes cell0, the second cell3.
  for (auto row = rows_.rbegin(); row != rows_.rend(); ++row) {
    if (!row->cell) continue;
    // Every old cell, keyed or not, is noted so it can be removed from the subviews; old cells
    // that no new row keeps are dropped.
    shownCells.insert(row->cell.get());
    if (row->cellKey) reusable[*row->cellKey].push_back(row->cell);
  }
  double y = 0;
  for (auto& row : rows) {
    if (delegate) {
      // Without a delegate, rows keep rowHeight and get no cell.
      row.height = delegate->heightOfRow(*this, row.item).value_or(rowHeight_);
      row.cellKey = delegate->cellKey(*this, row.item);
      if (row.cellKey) {
        auto kept = reusable.find(*row.cellKey);
        if (kept != reusable.end() && !kept->second.empty()) {
          row.cell = std::move(kept->second.back());
          kept->second.pop_back();
        }
      }
      // viewFor is asked when there is no key or no old cell of that key is left; a null result
      // leaves the row empty.
      if (!row.cell) row.cell = delegate->viewFor(*this, row.item);
    }
    if (row.cell) {
      const Rect cellFrame{{0, y}, {frame().size.width, row.height}};
      // The frame is set only when it differs, so a reused cell already in place is not touched.
      if (row.cell->frame() != cellFrame) row.cell->setFrame(cellFrame);
    }
    // y advances for empty rows too. With height 24 and spacing 2, rows start at 0, 26 and 52.
    y += row.height + intercellSpacing_.height;
  }
  rows_ = std::move(rows);
  // Subviews that are no cell stay, below the cells.
  std::vector<std::shared_ptr<View>> subviews;
  // Subviews that were not old cells come first, in their existing order.
  for (const auto& view : this->subviews())
    if (!shownCells.contains(view.get())) subviews.push_back(view);
  for (const auto& row : rows_)
    if (row.cell) subviews.push_back(row.cell);
  // All cells change in one setSubviews call.
  setSubviews(std::move(subviews));

  std::set<std::size_t> kept;
  // Indexes past the new end are dropped; the others stay by position, even when the row now shows
  // a different item.
  for (auto index : selected_)
    if (index < rows_.size()) kept.insert(index);
  if (kept != selected_) changeSelection(std::move(kept), false);
  changed.emit();
}

const OutlineItem* OutlineView::itemAtRow(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
  return &rows_[static_cast<std::size_t>(row)].item;
}

View* OutlineView::viewAtRow(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
  return rows_[static_cast<std::size_t>(row)].cell.get();
}

int OutlineView::rowForView(const View* view) const {
  // Walks from the view up through its superviews, so a control inside a cell maps to that cell's
  // row.
  for (const View* v = view; v; v = v->superview()) {
    for (std::size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i].cell.get() == v) return static_cast<int>(i);
  }
  return -1;
}

Rect OutlineView::rectOfRow(int row) const {
  // A row out of range gives a default Rect.
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return {};
  double y = 0;
  for (int i = 0; i < row; ++i)
    y += rows_[static_cast<std::size_t>(i)].height + intercellSpacing_.height;
  // The height includes the spacing after the row, so adjacent rects touch, matching the bands
  // rowAtPoint uses.
  return {
      {0, y},
      {frame().size.width, rows_[static_cast<std::size_t>(row)].height + intercellSpacing_.height}};
}

int OutlineView::rowAtPoint(Point point) const {
  // A point left of 0 or at or beyond the width hits no row, whatever its y.
  if (point.x < 0 || point.x >= frame().size.width) return -1;
  double y = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const double next = y + rows_[i].height + intercellSpacing_.height;
    // Bands are half-open. With height 24 and spacing 2, y = 25 is row 0 (the spacing belongs to
    // the row above) and y = 26 is row 1.
    if (point.y >= y && point.y < next) return static_cast<int>(i);
    y = next;
  }
  return -1;
}

double OutlineView::contentHeight() const {
  double height = 0;
  for (const auto& row : rows_)
    height += row.height + intercellSpacing_.height;
  return height;
}

int OutlineView::selectedRow() const {
  // The set is ordered, so this is the lowest selected index.
  return selected_.empty() ? -1 : static_cast<int>(*selected_.begin());
}

void OutlineView::selectRowIndexes(const std::set<std::size_t>& rows, bool extend) {
  std::set<std::size_t> next = extend ? selected_ : std::set<std::size_t>{};
  for (auto row : rows)
    if (row < rows_.size()) next.insert(row);
  // Without multiple selection only the highest index stays; {1, 4} becomes {4}.
  if (!allowsMultiple_ && next.size() > 1) next = {*next.rbegin()};
  if (next != selected_) changeSelection(std::move(next), false);
}

void OutlineView::changeSelection(std::set<std::size_t> rows, bool byUser) {
  auto delegate = delegate_.lock();
  selected_ = std::move(rows);
  // The delegate reads the new selection, as it does while the user drags.
  if (byUser && delegate) delegate->selectionIsChanging(*this);
  changed.emit();
  // The delegate is told after changed is emitted.
  if (delegate) delegate->selectionDidChange(*this);
}

void OutlineView::registerCell(std::string identifier,
                               std::function<std::shared_ptr<View>()> make) {
  // Registering the same identifier again replaces its factory.
  prototypes_[std::move(identifier)] = std::move(make);
}

std::shared_ptr<View> OutlineView::makeView(const std::string& identifier) const {
  auto it = prototypes_.find(identifier);
  if (it == prototypes_.end()) return nullptr;
  auto view = it->second();
  // A null result from the factory is returned as is.
  if (view) view->setIdentifier(identifier);
  return view;
}

bool OutlineView::userClickRow(std::size_t row, bool extend) {
  // A hidden list ignores clicks.
  if (row >= rows_.size() || isHidden()) return false;
  if (auto delegate = delegate_.lock();
      delegate && !delegate->shouldSelectItem(*this, rows_[row].item))
    return false;
  std::set<std::size_t> next{row};
  if (extend && allowsMultiple_) {
    next = selected_;
    // With extend and multiple selection the row is toggled: erase returns 0 when it was absent,
    // and then it is inserted. Without multiple selection, extend is ignored.
    if (!next.erase(row)) next.insert(row);
  }
  // Clicking the only selected row returns true without notifying anyone.
  if (next != selected_) changeSelection(std::move(next), true);
  return true;
}

void OutlineView::userClickEmpty() {
  if (!selected_.empty()) changeSelection({}, true);
}

std::shared_ptr<Menu> OutlineView::userRightClick(Point point) {
  // clickedRow_ is set before menuForEvent, so an override can read which row was hit; a point
  // below the last row gives -1.
  clickedRow_ = rowAtPoint(point);
  auto shown = menuForEvent(point);
  if (shown) shown->popUp(nullptr, point, this);
  return shown;
}

bool OutlineView::userKeyDown(const std::string& key, std::uint64_t modifiers) {
  return keyDown(key, modifiers);
}

std::shared_ptr<Menu> OutlineView::menuForEvent(Point /*point*/) {
  return menu();
}

}  // namespace toolkit
