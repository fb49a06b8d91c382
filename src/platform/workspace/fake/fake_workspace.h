#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workspace/workspace.h"

namespace platform {

// A workspace in memory. Installed applications are registered by bundle
// identifier; every request is recorded and handed to `handler`, which
// decides the outcome. Without a handler a request fails at once.
class FakeWorkspace final : public Workspace {
 public:
  struct Request {
    base::Url applicationURL;
    // Set for openURLs (possibly empty), absent for openApplication.
    std::optional<std::vector<base::Url>> documents;
    // Set for reopenApplication.
    bool reopen = false;
  };
  using Handler = std::function<void(const Request&, OpenCompletion)>;

  std::optional<base::Url> urlForApplication(std::string_view bundleIdentifier) override;
  void openApplication(const base::Url& applicationURL, OpenCompletion completion) override;
  void openURLs(const std::vector<base::Url>& urls, const base::Url& applicationURL,
                OpenCompletion completion) override;
  void reopenApplication(const base::Url& applicationURL, OpenCompletion completion) override;

  // What startingProcesses answers for the identifier (none unless set):
  // the processes set for it, less those older than `recent` that were not
  // launched here, and those ended.
  std::vector<StartingProcess> startingProcesses(std::string_view bundleIdentifier,
                                                 std::chrono::milliseconds recent) override;
  void setStartingProcesses(std::string bundleIdentifier, std::vector<StartingProcess> processes);
  // Follows `pid` until endProcess(pid).
  std::unique_ptr<ProcessEndWatch> watchProcessEnd(std::int32_t pid,
                                                   std::function<void()> ended) override;
  // The process has ended: it is starting no more, and its watches are told.
  void endProcess(std::int32_t pid);
  // How many watches follow `pid` now.
  std::size_t watchesOf(std::int32_t pid) const;

  void install(std::string bundleIdentifier, base::Url url);
  void uninstall(const std::string& bundleIdentifier);
  void setHandler(Handler handler) { handler_ = std::move(handler); }
  const std::vector<Request>& requests() const { return requests_; }

  // The error of a request nobody handles: nothing at that location.
  static base::Error noApplicationError(const base::Url& url);

 private:
  void dispatch(const Request& request, OpenCompletion completion);

  std::map<std::string, base::Url, std::less<>> installed_;
  std::map<std::string, std::vector<StartingProcess>, std::less<>> starting_;
  struct Watcher {
    std::int32_t pid = 0;
    std::weak_ptr<std::function<void()>> ended;
  };
  std::vector<Watcher> watchers_;
  Handler handler_;
  std::vector<Request> requests_;
};

}  // namespace platform
