/*
 * Shares one set of window-event and termination subscriptions among every registered watcher. add
 * makes the subscriptions with the first entry and remove drops them with the last. Each event
 * goes to the watchers whose application identity matches the window's owner or the ended
 * application.
 */
#include "engine/window_watch.h"

#include <utility>

#include "engine/rx_event_notifier.h"
#include "winsys/events.h"

namespace wendrix {

template <class E>
rx::Disposable WindowWatch::follow() {
  return notifier_.onEach<E>([this](const E& e) { changed(e.window); });
}

std::uint64_t WindowWatch::add(const winsys::Application& application,
                               std::shared_ptr<Watcher> watcher) {
  // Keys grow by one per add, so removing an entry does not free its key for reuse.
  const std::uint64_t key = nextKey_++;
  entries_.push_back({key, application.identity(), std::move(watcher)});
  // The four subscriptions are made only when the list goes from empty to one entry.
  if (entries_.size() == 1) {
    created_ = follow<winsys::WindowCreatedEvent>();
    destroyed_ = follow<winsys::WindowDestroyedEvent>();
    retitled_ = follow<winsys::WindowTitleChangedEvent>();
    ended_ = notifier_.onEach<winsys::ApplicationTerminatedEvent>(
        [this](const winsys::ApplicationTerminatedEvent& e) {
          // A termination without an application reaches no watcher.
          if (e.application)
            tell(e.application->identity(), [](Watcher& w) { w.applicationEnded(); });
        });
  }
  return key;
}

void WindowWatch::remove(std::uint64_t key) {
  std::erase_if(entries_, [key](const Entry& entry) { return entry.key == key; });
  if (entries_.empty()) unsubscribe();
}

void WindowWatch::changed(const winsys::WindowPtr& window) {
  if (!window) return;
  const winsys::ApplicationPtr owner = window->application();
  // Events for windows with no owning application reach no watcher.
  if (!owner) return;
  tell(owner->identity(), [](Watcher& w) { w.windowsChanged(); });
}

template <class F>
void WindowWatch::tell(std::uint64_t identity, F f) {
  // The waits to tell, taken first: a wait that ends meanwhile ignores
  // what it is told. Mostly there is one.
  std::shared_ptr<Watcher> first;
  // The shared_ptr copies keep each watcher alive while it is told, even if its entry is erased
  // while another watcher is told.
  std::vector<std::shared_ptr<Watcher>> more;
  for (const auto& entry : entries_) {
    if (entry.application != identity) continue;
    if (!first) {
      first = entry.watcher;
    } else {
      more.push_back(entry.watcher);
    }
  }
  if (first) f(*first);
  for (const auto& watcher : more)
    f(*watcher);
}

void WindowWatch::unsubscribe() {
  created_.dispose();
  destroyed_.dispose();
  retitled_.dispose();
  ended_.dispose();
}

}  // namespace wendrix
