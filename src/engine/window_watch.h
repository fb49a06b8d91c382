#pragma once

// The window events the waits for an application's windows follow.

#include <cstdint>
#include <memory>
#include <vector>

#include "rx/disposable.h"
#include "winsys/window_system.h"

namespace wendrix {

class RxEventNotifier;

// The waits for windows under way, each told of the creations, destructions
// and title changes of its application's windows, and of the application's
// end, in the order the waits started. One subscription per event type serves them all while any is
// registered, so that an event costs one look-up of its window's
// application rather than one per wait. Main thread only.
class WindowWatch {
 public:
  class Watcher {
   public:
    virtual ~Watcher() = default;
    virtual void windowsChanged() = 0;
    // The application has ended: it shows no window any more.
    virtual void applicationEnded() = 0;
  };

  explicit WindowWatch(RxEventNotifier& notifier) : notifier_(notifier) {}
  ~WindowWatch() { unsubscribe(); }
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

  // Registers `watcher` for the windows of `application`; the key removes it.
  std::uint64_t add(const winsys::Application& application, std::shared_ptr<Watcher> watcher);
  void remove(std::uint64_t key);

 private:
  struct Entry {
    std::uint64_t key;
    std::uint64_t application;
    std::shared_ptr<Watcher> watcher;
  };

  template <class E>
  rx::Disposable follow();
  void changed(const winsys::WindowPtr& window);
  // Tells the watchers of the application with `identity`.
  template <class F>
  void tell(std::uint64_t identity, F f);
  void unsubscribe();

  RxEventNotifier& notifier_;
  std::vector<Entry> entries_;
  std::uint64_t nextKey_ = 0;
  rx::Disposable created_;
  rx::Disposable destroyed_;
  rx::Disposable retitled_;
  rx::Disposable ended_;
};

}  // namespace wendrix
