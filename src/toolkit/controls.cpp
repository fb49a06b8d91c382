/*
 * Implements the controls' setters and the user-input members. Every change of state ends with
 * changed.emit(), so whatever listens to the control hears of it. The user… members first refuse
 * hidden or disabled controls and, once the state is updated, run the action or tell the delegate.
 * Program setters only store and emit. Text field selections are kept in UTF-16 code units, as
 * measured by base::utf16Length, while the text itself is stored as UTF-8.
 */
#include "toolkit/controls.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"

namespace toolkit {

// Setters of plain properties: store, then tell the backend.
#define TOOLKIT_SETTER(Class, name, member, Type) \
  void Class::name(Type value) {                  \
    (member) = std::move(value);                  \
    changed.emit();                               \
  }

// Each expansion stores the value and emits changed without comparing it to the old one, so
// setting the same value still notifies.
TOOLKIT_SETTER(TextField, setPlaceholder, placeholder_, std::string)
TOOLKIT_SETTER(TextField, setTextColor, textColor_, Color)
TOOLKIT_SETTER(TextField, setFont, font_, Font)
TOOLKIT_SETTER(TextField, setEditable, editable_, bool)
TOOLKIT_SETTER(TextField, setBezeled, bezeled_, bool)
TOOLKIT_SETTER(TextField, setDrawsBackground, drawsBackground_, bool)
TOOLKIT_SETTER(Button, setTitle, title_, std::string)
TOOLKIT_SETTER(Button, setImage, image_, std::optional<Image>)
TOOLKIT_SETTER(Button, setBezelStyle, bezel_, BezelStyle)
TOOLKIT_SETTER(Button, setState, state_, ControlState)
TOOLKIT_SETTER(Button, setEnabled, enabled_, bool)
TOOLKIT_SETTER(StackView, setOrientation, orientation_, Orientation)
TOOLKIT_SETTER(StackView, setSpacing, spacing_, double)
TOOLKIT_SETTER(StackView, setAlignment, alignment_, Alignment)
TOOLKIT_SETTER(ImageView, setImage, image_, std::optional<Image>)
TOOLKIT_SETTER(ImageView, setScaling, scaling_, Scaling)
TOOLKIT_SETTER(TextView, setString, text_, std::string)
TOOLKIT_SETTER(TextView, setFont, font_, Font)
TOOLKIT_SETTER(TextView, setEditable, editable_, bool)
TOOLKIT_SETTER(TextView, setDrawsBackground, drawsBackground_, bool)
TOOLKIT_SETTER(ShortcutRecorder, setObjectValue, value_, std::optional<KeyChord>)
TOOLKIT_SETTER(ShortcutRecorder, setEnabled, enabled_, bool)

#undef TOOLKIT_SETTER

void TextField::setStringValue(std::string text) {
  text_ = std::move(text);
  // While the user is editing, text set by the program becomes the text Escape returns to.
  if (editing_) uneditedText_ = text_;
  // The selection collapses to an insertion point at its old start, clamped to the new length: a
  // start of 10 in text now 4 units long gives {4, 0}.
  selected_ = {std::min(selected_.first, base::utf16Length(text_)), 0};
  changed.emit();
}

void TextField::setSelectedRange(std::size_t location, std::size_t length) {
  const std::size_t units = base::utf16Length(text_);
  location = std::min(location, units);
  // Location is clamped first, so units - location cannot underflow: with 5 units, {7, 3} becomes
  // {5, 0} and {2, 10} becomes {2, 3}.
  selected_ = {location, std::min(length, units - location)};
  changed.emit();
}

void TextField::sizeToFit(const TextMetrics& metrics) {
  // An empty field is sized to its placeholder; the origin stays where it was.
  Size size = metrics.measure(text_.empty() ? placeholder_ : text_, font_, 0);
  setFrame({frame().origin, size});
}

bool TextField::userType(std::string text) {
  if (!editable_ || isHidden()) return false;
  // The text is saved only at the start of an editing session, so Escape undoes every edit since
  // then, not just the last.
  if (!editing_) uneditedText_ = text_;
  editing_ = true;
  text_ = std::move(text);
  // After typing, the insertion point sits at the end of the new text.
  selected_ = {base::utf16Length(text_), 0};
  changed.emit();
  return true;
}

bool TextField::userInsert(std::string_view text) {
  // The selection counts UTF-16 units.
  std::u16string units = base::toUtf16(text_);
  const std::u16string inserted = base::toUtf16(text);
  // The stored selection is clamped again against the current length before the replace.
  const std::size_t location = std::min(selected_.first, units.size());
  const std::size_t length = std::min(selected_.second, units.size() - location);
  units.replace(location, length, inserted);
  // A field that is not editable, or is hidden, is left untouched and the call returns false.
  if (!userType(base::fromUtf16(units))) return false;
  // This moves the insertion point from the end, where userType left it, to just after the
  // inserted text. For example, "abcd" with {1, 2} and "X" inserted gives "aXd" with the point at
  // 2.
  setSelectedRange(location + inserted.size(), 0);
  return true;
}

void TextField::userEndEditing() {
  if (!editing_) return;
  editing_ = false;
  changed.emit();
  // The delegate hears only after changed is emitted, so it sees editing already ended. A delegate
  // that is gone is skipped.
  if (auto delegate = delegate_.lock()) delegate->controlTextDidEndEditing(*this);
}

void TextField::userCancelEditing() {
  if (!editing_) return;
  editing_ = false;
  // The moved-from string is cleared so it is empty in a defined way until the next editing
  // session.
  text_ = std::move(uneditedText_);
  uneditedText_.clear();
  selected_ = {base::utf16Length(text_), 0};
  changed.emit();
}

bool Button::userClick() {
  if (!enabled_ || isHidden()) return false;
  // Push buttons keep their state. A toggle or check box turns off from on, and any other state
  // becomes on.
  if (type_ != Type::push) {
    state_ = state_ == ControlState::on ? ControlState::off : ControlState::on;
    changed.emit();
  }
  // A copy: the action may replace itself.
  if (auto action = action_) action(*this);
  return true;
}

void SegmentedControl::setSegmentCount(std::size_t count) {
  segments_.resize(count);
  // Shrinking past the selection clears it: three segments with 2 selected, cut to two, leaves -1.
  if (selected_ >= static_cast<int>(count)) selected_ = -1;
  changed.emit();
}

namespace {
// Out-of-range getters return references to these static empties, which live for the whole
// program.
const std::string kNoLabel;
const std::optional<Image> kNoImage;
}  // namespace

const std::string& SegmentedControl::label(std::size_t segment) const {
  return segment < segments_.size() ? segments_[segment].label : kNoLabel;
}

void SegmentedControl::setLabel(std::string label, std::size_t segment) {
  if (segment >= segments_.size()) return;
  segments_[segment].label = std::move(label);
  changed.emit();
}

const std::optional<Image>& SegmentedControl::image(std::size_t segment) const {
  return segment < segments_.size() ? segments_[segment].image : kNoImage;
}

void SegmentedControl::setImage(std::optional<Image> image, std::size_t segment) {
  if (segment >= segments_.size()) return;
  segments_[segment].image = std::move(image);
  changed.emit();
}

bool SegmentedControl::isEnabled(std::size_t segment) const {
  return segment < segments_.size() && segments_[segment].enabled;
}

void SegmentedControl::setEnabled(bool enabled, std::size_t segment) {
  if (segment >= segments_.size()) return;
  segments_[segment].enabled = enabled;
  changed.emit();
}

void SegmentedControl::setSelectedSegment(int segment) {
  // Any value outside the segment range, not only -1, selects nothing.
  selected_ = segment >= 0 && segment < static_cast<int>(segments_.size()) ? segment : -1;
  changed.emit();
}

bool SegmentedControl::userClickSegment(std::size_t segment) {
  // isEnabled is false for an index out of range, so this one check also covers bad indices.
  if (!isEnabled(segment) || isHidden()) return false;
  selected_ = static_cast<int>(segment);
  changed.emit();
  if (auto action = action_) action(*this);
  return true;
}

void PopUpButton::addItem(std::string title, std::any representedObject) {
  items_.push_back({std::move(title), std::move(representedObject)});
  // Only the first item added into an empty list becomes selected.
  if (selected_ < 0) selected_ = 0;
  changed.emit();
}

void PopUpButton::removeAllItems() {
  items_.clear();
  selected_ = -1;
  changed.emit();
}

const PopUpButton::Item* PopUpButton::selectedItem() const {
  // This relies on selected_ being -1 or in range, which every member that sets it keeps true.
  return selected_ >= 0 ? &items_[static_cast<std::size_t>(selected_)] : nullptr;
}

void PopUpButton::selectItem(int index) {
  selected_ = index >= 0 && index < static_cast<int>(items_.size()) ? index : -1;
  changed.emit();
}

bool PopUpButton::userChoose(std::size_t index) {
  if (index >= items_.size() || isHidden()) return false;
  selected_ = static_cast<int>(index);
  changed.emit();
  if (auto action = action_) action(*this);
  return true;
}

void StackView::addArrangedSubview(std::shared_ptr<View> view) {
  if (!view) return;
  // The stack holds its own reference in the arranged list, in addition to the one addSubview
  // takes.
  arranged_.push_back(view);
  addSubview(std::move(view));
}

void StackView::removeArrangedSubview(const View& view) {
  // Views are matched by identity, not by value.
  std::erase_if(arranged_, [&](const auto& v) { return v.get() == &view; });
  changed.emit();
}

void StackView::removeArrangedSubviews() {
  // Off the list first: leaving the superview tells the backends, which read it.
  const auto views = std::exchange(arranged_, {});
  for (const auto& view : views)
    view->removeFromSuperview();
  changed.emit();
}

double TextView::usedHeight(const TextMetrics& metrics, double width) const {
  return metrics.measure(text_, font_, width).height;
}

bool ShortcutRecorder::userRecord(std::optional<KeyChord> chord) {
  if (!enabled_ || isHidden()) return false;
  // A nullopt chord clears the recorded value.
  value_ = chord;
  changed.emit();
  if (auto delegate = delegate_.lock()) delegate->recorderDidEndRecording(*this);
  return true;
}

void TableCellView::setTextField(std::shared_ptr<TextField> field) {
  // The previous field leaves the cell's subviews before the new one is added. Passing null only
  // removes the old field.
  if (textField_) textField_->removeFromSuperview();
  textField_ = std::move(field);
  if (textField_) addSubview(textField_);
}

void TableCellView::setImageView(std::shared_ptr<ImageView> view) {
  // The same replacement as setTextField applies here: the old image view leaves first, and null
  // just removes it.
  if (imageView_) imageView_->removeFromSuperview();
  imageView_ = std::move(view);
  if (imageView_) addSubview(imageView_);
}

}  // namespace toolkit
