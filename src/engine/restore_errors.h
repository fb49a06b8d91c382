#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "model/app.h"

namespace wendrix {

// Errors of the launch, open and restore roads. They have no message of their
// own: as an error value each takes its module-qualified type name as domain,
// code 1, and the program's default description naming the two.

// A saved application without a usable bundle identifier or bundle URL.
struct InvalidAppError {
  static constexpr std::string_view kDomain = "Wendrix.InvalidAppError";
  IApp app;

  base::Error asError() const;
  static bool is(const base::Error& error) { return error.is(kDomain, 1); }
};

// An open or launch request that ended with neither an application nor an
// error.
struct FailedToOpenApp {
  static constexpr std::string_view kDomain = "Wendrix.FailedToOpenApp";

  base::Error asError() const;
  static bool is(const base::Error& error) { return error.is(kDomain, 1); }
};

// A step needed an owner that no longer exists.
struct NilWeakSelfError {
  static constexpr std::string_view kDomain = "Wendrix.NilWeakSelfError";

  base::Error asError() const;
  static bool is(const base::Error& error) { return error.is(kDomain, 1); }
};

// The application whose windows were awaited ended before it showed them
// (a program that was quitting when the restore found it, for instance).
struct AppEndedWhileOpening {
  static constexpr std::string_view kDomain = "Wendrix.AppEndedWhileOpening";

  // Says that the application ended while its windows were awaited.
  base::Error asError() const;
  static bool is(const base::Error& error) { return error.is(kDomain, 1); }
};

// Windows of an application that a restore could not put at their saved
// frames: the window manager did not place or size them in time. The
// application's restore goes on and counts as done; whoever asked for it is
// told.
struct WindowsNotPlaced {
  static constexpr std::string_view kDomain = "Wendrix.WindowsNotPlaced";
  std::int64_t count = 0;
  // Of those, the windows not at the saved place, and those not of the
  // saved size (a window may be both).
  std::int64_t misplaced = 0;
  std::int64_t missized = 0;

  // Counts a window whose frame could not be set: what of it did not hold
  // (neither known: both).
  void add(bool wrongPlace, bool wrongSize);
  // Says how many windows were not put at the saved place, and how many not
  // given the saved size.
  base::Error asError() const;
  static bool is(const base::Error& error) { return error.is(kDomain, 1); }
};

}  // namespace wendrix
