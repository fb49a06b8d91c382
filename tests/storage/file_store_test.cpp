// DefaultsStorage over the real property-list file store.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/defaults/file_user_defaults.h"
#include "storage/defaults_storage.h"
#include "storage_test_support.h"
#include "support/read_only_folder.h"
#include "support/temp_dir.h"

namespace wendrix {
namespace {

namespace fs = std::filesystem;
using testing::layout;
using testing::names;
using Names = std::vector<std::string>;

class FileStoreTest : public ::testing::Test {
 protected:
  // Returns null when the store cannot be opened, after recording a non-fatal failure that carries
  // the error's description; callers stop with ASSERT_TRUE on that null.
  std::shared_ptr<platform::FileUserDefaults> open() {
    auto store = platform::FileUserDefaults::open(path_);
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().description);
    return store.ok() ? *store : nullptr;
  }

  support::TempDir temp_{"wendrix-storage"};
  fs::path dir_ = temp_.path();
  // The file sits one folder below the temporary directory, so the read-only test can lock just
  // that folder (path_.parent_path()) and leave the directory itself writable.
  fs::path path_ = dir_ / "app.Wendrix" / "defaults.plist";
  tlm::ScopedRecordingAnalytics analytics_;
};

TEST_F(FileStoreTest, ASecondInstanceReadsWhatTheFirstWrote) {
  const AppSettingsMap settings{{"org.example.edit", IAppSettings{IShortcut{45, kMaskCommand}}}};
  auto firstStore = open();
  ASSERT_TRUE(firstStore);
  // Both DefaultsStorage objects wrap separate FileUserDefaults opened on the same path, so
  // everything the second reads must come from the file.
  DefaultsStorage first(firstStore, "1207");
  first.applyFirstRunDefaults();
  first.saveLayout(layout("Work", {testing::app("org.example.edit")}, true));
  first.saveLayout(layout("Home"));
  first.saveAppSettings(settings);
  first.closeBehavior().setValue(CloseBehavior::minimize);

  auto secondStore = open();
  ASSERT_TRUE(secondStore);
  DefaultsStorage second(secondStore, "1300");
  const auto layouts = second.loadLayouts();
  EXPECT_EQ(names(layouts), (Names{"Work", "Home"}));
  EXPECT_EQ(layouts[0].apps[0].windows[0].title, "Main");
  EXPECT_EQ(layouts[0].alwaysCloseOtherApps, true);
  EXPECT_EQ(second.loadAppSettings(), settings);
  EXPECT_EQ(second.closeBehavior().value(), CloseBehavior::minimize);
  // The second storage was built with "1300", yet it reads 1207: the value written when the first
  // applied its first-run defaults, which the second's argument does not replace.
  EXPECT_EQ(second.userSince().value(), 1207);
  EXPECT_TRUE(second.featureEditWindow().value());

  // Both stay open: a later write through one is read through the other.
  second.deleteLayout("Work");
  EXPECT_EQ(names(first.loadLayouts()), Names{"Home"});
}

// The user's configuration folder turns read-only: what is saved meanwhile
// is kept for the run and written once the folder can be written again.
TEST_F(FileStoreTest, LayoutsSavedWhileTheFolderIsReadOnlyAreWrittenOnceItIsNot) {
  auto store = open();
  ASSERT_TRUE(store);
  DefaultsStorage storage(store, "1");
  ASSERT_TRUE(storage.storeLayout(layout("Work")).ok());
  support::ReadOnlyFolder readOnly(path_.parent_path());
  // Without root the chmod may not bind (as for root), and with root the mount may be refused; the
  // test is skipped rather than failed then.
  if (!readOnly.error().empty()) GTEST_SKIP() << readOnly.error();

  const base::Status saved = storage.storeLayout(layout("Play"));
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().description.find(std::string(kKeptForTheRun)), std::string::npos)
      << saved.error().description;
  EXPECT_EQ(names(storage.loadLayouts()), (Names{"Work", "Play"}));
  EXPECT_EQ(storage.keptLayoutNames(), Names{"Play"});
  // A fresh store on the same file still sees only "Work": "Play" lives only in this storage's
  // memory.
  EXPECT_EQ(names(DefaultsStorage(open(), "1").loadLayouts()), Names{"Work"});
  // Flushing the kept changes fails while the folder is still read-only, and the following check
  // shows nothing was lost.
  EXPECT_FALSE(storage.storeKeptChanges().ok());

  readOnly.makeWritable();
  ASSERT_TRUE(storage.storeKeptChanges().ok());
  EXPECT_EQ(names(DefaultsStorage(open(), "1").loadLayouts()), (Names{"Work", "Play"}));
  EXPECT_TRUE(storage.keptLayoutNames().empty());
}

TEST_F(FileStoreTest, AWriteSurvivesACrashRightAfterIt) {
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  // The child writes, then kills itself with SIGKILL, so only what reached the file before
  // saveLayout and setValue returned can survive.
  if (child == 0) {
    auto store = platform::FileUserDefaults::open(path_);
    // Exit code 2 means open failed; the parent's check that the child died by SIGKILL then fails
    // with that status.
    if (!store) ::_exit(2);
    DefaultsStorage storage(*store, "1207");
    storage.saveLayout(layout("Work"));
    storage.featureHideLayoutMenuItem().setValue(true);
    ::kill(::getpid(), SIGKILL);  // no destructors, no exit handlers
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

  auto store = open();
  ASSERT_TRUE(store);
  DefaultsStorage storage(store, "1207");
  EXPECT_EQ(names(storage.loadLayouts()), Names{"Work"});
  EXPECT_TRUE(storage.featureHideLayoutMenuItem().value());
}

}  // namespace
}  // namespace wendrix
