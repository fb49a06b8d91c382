#pragma once

#include <QWidget>
#include <functional>
#include <string>

namespace toolkit::qt {

// The character picker: a popup grid of the emoji the program knows (each
// button's tool tip is its shortcode). Qt closes it on a click outside; a
// click on an emoji closes it and hands the emoji on.
class CharacterPalette final : public QWidget {
 public:
  explicit CharacterPalette(std::function<void(const std::string&)> chosen);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void(const std::string&)> chosen_;
};

}  // namespace toolkit::qt
