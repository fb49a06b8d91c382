#pragma once

#include <string>
#include <vector>

namespace demo {

// Layout names a user may type: markup Qt would read as HTML, a "&", a tab
// and a name far too long for a menu. The demos show them as typed.
inline std::vector<std::string> namesAUserMayType() {
  const std::string longName =
      "A very long layout name that goes on and on: mail, calendar, the editor with the "
      "style guide, two terminals, the browser with the issue tracker, the chat, the music "
      "player, the notes of the weekly meeting, the drafts folder and the photos from the "
      "trip to the sea, and then some more of the same";
  return {"<b>bold</b>",
          "<font color=red size=7>HUGE",
          "<img src=/usr/share/pixmaps/debian-logo.png>",
          "Tom & Jerry",
          "tab\there",
          longName};
}

}  // namespace demo
