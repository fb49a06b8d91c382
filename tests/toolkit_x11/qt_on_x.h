#pragma once

// Qt on the X session's server (xcb), as the program runs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "support/loaded_machine.h"
#include "support/x_server_required.h"
#include "x11_session/x_session.h"

namespace toolkit::qt {

// Processes Qt's events until `done` holds or `limit` passes.
inline bool processUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = support::kLoadedMachine) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

// A QApplication on the session's display for each test.
class QtOnXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& session = x11test::XSession::shared();
    if (!session.available()) {
      WENDRIX_NO_X_SERVER(session.problem());
    }
    ::setenv("DISPLAY", session.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    qtApp_ = std::make_unique<QApplication>(argc_, argv_);
  }

  // What Qt posted for its loop runs before the application goes: its D-Bus
  // support leaves an object there that turns on delivery from the session
  // bus and then deletes itself.
  void TearDown() override {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

 private:
  int argc_ = 1;
  char name_[17] = "test_toolkit_x11";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> qtApp_;
};

}  // namespace toolkit::qt
