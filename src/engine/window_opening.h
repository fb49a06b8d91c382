#pragma once

// Opening a saved application's windows: its lookup and the user's settings,
// then the wait for its windows.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "engine/app_launcher.h"
#include "model/app.h"
#include "model/shortcut.h"
#include "rx/single.h"
#include "winsys/window_system.h"

namespace wendrix {

class DefaultsStorage;

// The wait for the windows of the application found, with the settings read.
using FoundWindowsWait = rx::Single<std::vector<winsys::WindowPtr>> (*)(
    const std::shared_ptr<AppLauncher>& launcher, const FoundApp& found,
    const std::shared_ptr<const AppSettingsMap>& settings, std::int64_t wanted,
    const std::shared_ptr<const IApp>& app);
// The user's settings as they are now, or the store's error.
using CurrentSettings = base::Result<std::shared_ptr<const AppSettingsMap>> (*)(
    const std::weak_ptr<AppLauncher>& launcher, DefaultsStorage& storage);

// Each subscription subscribes to `lookup` and reads `settings` (as a zip of
// the two would start them), then hands on what `wait` gives for the
// application found; with the launcher gone by then, an empty list.
rx::Single<std::vector<winsys::WindowPtr>> windowOpening(rx::Single<FoundApp> lookup,
                                                         std::weak_ptr<AppLauncher> launcher,
                                                         std::shared_ptr<DefaultsStorage> storage,
                                                         std::shared_ptr<const IApp> app,
                                                         std::int64_t wanted, FoundWindowsWait wait,
                                                         CurrentSettings settings);

}  // namespace wendrix
