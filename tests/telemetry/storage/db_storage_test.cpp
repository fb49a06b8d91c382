/*
 * Tests the SQLite-backed storage base class against real files in a temporary folder. Each test
 * builds a RecordingStorage over a one-table schema. Its constructor runs initialization and
 * records which creation and migration hooks fired. Results are checked three ways: the return
 * codes of the storage calls, the file's state read back through a separate RawDatabase
 * connection, and the messages caught by LogCapture. Several assertions match exact logger text.
 */
#include "telemetry/storage/db_storage.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "storage_fixture.h"

namespace tlm {
namespace {

using testing::LogCapture;
using testing::RawDatabase;
using testing::TempDir;

// One table "items" with an integer primary key and a non-null text name; the first test shows the
// CREATE statement built from these column pairs.
TLMStorageSchema itemsSchema() {
  return {{"items", {{"id", {"INTEGER", "PRIMARY KEY"}}, {"name", {"TEXT", "NOT NULL"}}}}};
}

// Records which hooks the configuration ran.
class RecordingStorage : public TLMDBStorage {
 public:
  // Calls initialize() in the constructor body, where the object's dynamic type is already
  // RecordingStorage, so the virtual hooks reach the overrides below and their counts are ready
  // once the object exists.
  RecordingStorage(const std::filesystem::path& directory, std::uint64_t version)
      : TLMDBStorage(itemsSchema(), version, directory, "Test.sqlite") {
    initializeResult = initialize();
  }

  // Stays -1 only if initialize() never returned; tests compare it to SQLITE_OK.
  int initializeResult = -1;
  // Counts runs of the new-file hook: tests expect 1 for a fresh or replaced file and 0 when an
  // existing file is reopened.
  int customized = 0;
  // Each entry is the stored version a migration started from; empty means no migration ran.
  std::vector<std::uint64_t> migratedFrom;

 protected:
  void customizeDatabase(sqlite3*) override { ++customized; }
  void migrateDatabase(sqlite3*, std::uint64_t fromVersion) override {
    migratedFrom.push_back(fromVersion);
  }
};

// Binds the name as a parameter instead of writing it into the SQL, so a quote as in "it's" needs
// no escaping; returns the SQLite result code of the insert.
int insertItem(TLMDBStorage& storage, std::string name) {
  TLMStorageBindableArray values;
  values.addString(std::move(name));
  return storage.executeNonSelectionQuery("INSERT INTO \"items\" (\"name\") VALUES (?)", values);
}

class DBStorageTest : public ::testing::Test {
 protected:
  // Matches the storage's file only when the storage was given dir.path() as its folder.
  std::filesystem::path file() const { return dir.path() / "Test.sqlite"; }

  TempDir dir;
  LogCapture logs;
};

TEST_F(DBStorageTest, NewFileGetsTablesVersionAndAutoVacuum) {
  RecordingStorage storage(dir.path(), 3);

  EXPECT_EQ(storage.initializeResult, SQLITE_OK);
  EXPECT_EQ(storage.customized, 1);
  EXPECT_TRUE(storage.migratedFrom.empty());
  // 10485760 bytes is 2560 pages of 4096 bytes.
  EXPECT_EQ(storage.pageSize(), 4096);
  EXPECT_EQ(storage.maxSizeInBytes(), 10485760);
  EXPECT_TRUE(logs.contains(TLMLogLevel::Info, "Created \"Test.sqlite\" database with 3 version."));

  // A second connection sees what initialize() wrote: the table, the version in user_version, and
  // auto_vacuum 1, which SQLite reports for full auto-vacuum.
  RawDatabase raw(file());
  EXPECT_EQ(raw.text("SELECT sql FROM sqlite_master WHERE name = 'items'"),
            "CREATE TABLE \"items\" (\"id\" INTEGER PRIMARY KEY, \"name\" TEXT NOT NULL)");
  EXPECT_EQ(raw.number("PRAGMA user_version"), 3);
  EXPECT_EQ(raw.number("PRAGMA auto_vacuum"), 1);

  // Every unit of work applies the page limit; SQLite's row answer to that
  // pragma is no failure.
  EXPECT_EQ(insertItem(storage, "it's"), SQLITE_OK);
  // The placeholder takes its value from the array built by the immediately invoked lambda, so
  // exactly the row with the quoted name matches.
  EXPECT_EQ(storage.countEntriesForTable("items", "\"name\" = ?",
                                         [] {
                                           TLMStorageBindableArray values;
                                           values.addString("it's");
                                           return values;
                                         }()),
            1u);
  EXPECT_TRUE(logs.at(TLMLogLevel::Error).empty()) << logs.at(TLMLogLevel::Error).front();
}

// The store holds user ids and event properties: its folder is 0700 and its
// file 0600 whatever the umask, and a pair left too open is narrowed.
TEST_F(DBStorageTest, FolderAndFileArePrivateToTheUser) {
  // Under umask 022, new folders would be 0755 and files 0644, so getting 0700 and 0600 shows the
  // storage sets the modes itself; the old mask is put back at the end.
  const mode_t oldMask = ::umask(022);
  const std::filesystem::path folder = dir.path() / "data";
  const std::filesystem::path file = folder / "Test.sqlite";
  auto modeOf = [](const std::filesystem::path& path) {
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  {
    // Scoped so this storage is gone before the modes are read and before a second storage opens
    // the same file.
    RecordingStorage storage(folder, 1);
    ASSERT_EQ(storage.initializeResult, SQLITE_OK);
  }
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);

  // Both are widened here, so the second storage's insert has to narrow them again.
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  RecordingStorage storage(folder, 1);
  EXPECT_EQ(insertItem(storage, "a"), SQLITE_OK);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
  ::umask(oldMask);
}

// The first opening at version 1 creates the file. Reopening at 4 must run the migration hook
// once, from 1, and never the new-file hook. A third opening at 4 runs neither.
TEST_F(DBStorageTest, LowerStoredVersionRunsTheMigrationOnce) {
  { RecordingStorage first(dir.path(), 1); }

  RecordingStorage upgraded(dir.path(), 4);
  EXPECT_EQ(upgraded.customized, 0);
  EXPECT_EQ(upgraded.migratedFrom, std::vector<std::uint64_t>{1});
  EXPECT_TRUE(
      logs.contains(TLMLogLevel::Info, "Migrating \"Test.sqlite\" database from version 1 to 4."));
  EXPECT_EQ(RawDatabase(file()).number("PRAGMA user_version"), 4);

  RecordingStorage again(dir.path(), 4);
  EXPECT_TRUE(again.migratedFrom.empty());
  EXPECT_EQ(again.customized, 0);
}

TEST_F(DBStorageTest, FileThatIsNoDatabaseIsReplacedByAWorkingOne) {
  {
    // 2000 copies of a 23-byte phrase give 46000 bytes that SQLite cannot read as a database, so
    // initialization must build a fresh file at version 2.
    std::ofstream garbage(file(), std::ios::binary);
    for (int i = 0; i < 2000; ++i)
      garbage << "this is not a database ";
  }

  RecordingStorage storage(dir.path(), 2);

  EXPECT_EQ(storage.initializeResult, SQLITE_OK);
  EXPECT_EQ(storage.customized, 1);  // built as a new file
  EXPECT_EQ(insertItem(storage, "after recovery"), SQLITE_OK);
  EXPECT_EQ(storage.countEntriesForTable("items", ""), 1u);
  EXPECT_EQ(RawDatabase(file()).number("PRAGMA user_version"), 2);
}

TEST_F(DBStorageTest, PathWithUriCharactersOpensTheExactFile) {
  // In a SQLite URI filename, '?' starts parameters, '#' starts a fragment and "%25" decodes to
  // '%'. Opening must keep all three literal.
  const auto odd = dir.path() / "odd ?#%25 name";
  RecordingStorage storage(odd, 1);

  EXPECT_EQ(storage.initializeResult, SQLITE_OK);
  EXPECT_EQ(insertItem(storage, "x"), SQLITE_OK);
  EXPECT_TRUE(std::filesystem::exists(odd / "Test.sqlite"));
  // Nothing was created under a truncated or decoded name.
  std::size_t entries = 0;
  // The temporary folder must hold only the odd-named folder.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// 100000 / 4096 is about 24.4 pages, rounded up to 25 pages, which is 102400 bytes. A request of
// exactly 102400 is already whole, so it logs without the rounding note.
TEST_F(DBStorageTest, MaxStorageSizeRoundsUpToWholePagesAndIsEnforced) {
  RecordingStorage storage(dir.path(), 1);
  struct Case {
    std::int64_t requested;
    std::int64_t limit;
    const char* message;
  };
  for (const Case& c : {
           Case{100000, 102400,
                "Changed maximum database size to 102400 bytes (next multiple of 4KiB)."},
           Case{102400, 102400, "Changed maximum database size to 102400 bytes."},
       }) {
    logs.clear();
    std::optional<bool> answer;
    storage.setMaxStorageSize(c.requested, [&](bool success) { answer = success; });
    EXPECT_EQ(answer, true) << c.requested;
    EXPECT_EQ(storage.maxSizeInBytes(), c.limit);
    EXPECT_EQ(logs.at(TLMLogLevel::Info), std::vector<std::string>{c.message});
  }

  // 25 pages hold only so much: inserting beyond them fails with "full".
  int result = SQLITE_OK;
  // 100 rows of 3000 bytes need about 300000 bytes, far beyond 102400, so the loop must meet
  // SQLITE_FULL before it ends.
  for (int i = 0; i < 100 && result == SQLITE_OK; ++i) {
    result = insertItem(storage, std::string(3000, static_cast<char>('a' + i % 26)));
  }
  EXPECT_EQ(result, SQLITE_FULL);
  EXPECT_LE(std::filesystem::file_size(file()), 102400u);
}

TEST_F(DBStorageTest, MaxStorageSizeBelowTheStoredDataIsRefused) {
  RecordingStorage storage(dir.path(), 1);
  // Ten rows of 4000 bytes take about 40000 bytes, far more than the two pages that 8192 allows,
  // so the change is refused and the default stays.
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(insertItem(storage, std::string(4000, 'x')), SQLITE_OK);

  std::optional<bool> answer;
  storage.setMaxStorageSize(8192, [&](bool success) { answer = success; });

  EXPECT_EQ(answer, false);
  EXPECT_EQ(storage.maxSizeInBytes(), 10485760);
  EXPECT_TRUE(logs.contains(TLMLogLevel::Warning,
                            "Cannot change database size to 8192 bytes as it would cause a loss "
                            "of data. Maximum database size will not be changed."));
}

TEST_F(DBStorageTest, MaxStorageSizeAnswersEvenWhenTheDatabaseCannotBeOpened) {
  // The folder is removed after construction and a file takes its name, so the next open cannot
  // succeed. The callback must still be called, with false.
  const auto folder = dir.path() / "data";
  RecordingStorage storage(folder, 1);
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "a file where the folder was";

  std::optional<bool> answer;
  storage.setMaxStorageSize(102400, [&](bool success) { answer = success; });

  EXPECT_EQ(answer, false);
  EXPECT_TRUE(logs.contains(TLMLogLevel::Error, "Failed to open database with result: "));
}

// A store that cannot be opened fails every unit of work, but tries (and
// logs) ever more rarely; once it opens again the back-off ends.
TEST_F(DBStorageTest, OpenFailuresBackOff) {
  RecordingStorage storage(dir.path(), 1);
  ASSERT_EQ(insertItem(storage, "before"), SQLITE_OK);
  // The working file is moved aside and a directory put at its path, so every open fails until the
  // file is restored.
  const auto kept = dir.path() / "kept.sqlite";
  std::filesystem::rename(file(), kept);
  std::filesystem::create_directory(file());  // a folder where the file was

  const auto failures = [&] {
    std::size_t count = 0;
    for (const auto& message : logs.at(TLMLogLevel::Error))
      if (message.starts_with("Failed to open database with result: ")) ++count;
    return count;
  };
  // Every insert fails, but only the attempts that really try to open log the error, so counting
  // those messages counts the tries.
  for (int unit = 0; unit < 300; ++unit)
    EXPECT_NE(insertItem(storage, "x"), SQLITE_OK);
  // Tries at units 1, 3, 7, 15, 31, 63, 127 and 255 of 300.
  EXPECT_EQ(failures(), 8u);

  // With the file back, inserts may keep failing until the back-off lets the next open through.
  // Fewer than 256 further failures are allowed, and the insert after that must succeed at once.
  std::filesystem::remove(file());
  std::filesystem::rename(kept, file());
  int unit = 0;
  while (insertItem(storage, "x") != SQLITE_OK && unit < 300)
    ++unit;
  EXPECT_LT(unit, 256);
  EXPECT_EQ(insertItem(storage, "y"), SQLITE_OK);
}

TEST_F(DBStorageTest, UnconfiguredStorageRunsNoWork) {
  RecordingStorage storage(dir.path(), 1);
  // With a page size of zero, the query block must not run, the call returns SQLITE_ERROR, and a
  // size change answers false.
  storage.setPageSize(0);

  bool ran = false;
  EXPECT_EQ(storage.executeQueryUsingBlock([&](sqlite3*) {
    ran = true;
    return SQLITE_OK;
  }),
            SQLITE_ERROR);
  EXPECT_FALSE(ran);
  std::optional<bool> answer;
  storage.setMaxStorageSize(102400, [&](bool success) { answer = success; });
  EXPECT_EQ(answer, false);
  EXPECT_TRUE(logs.contains(TLMLogLevel::Error, "The page size is expected to be non zero."));
}

TEST_F(DBStorageTest, ColumnValuesKeepSixtyFourBitsAndRejectOtherTypes) {
  // Reads one literal row to check column conversion. 5000000000 needs more than 32 bits. NULL
  // becomes empty, and so does the real 1.5 (SQLite type 2, float), which is logged as
  // unsupported.
  RawDatabase raw(file());
  const auto rows = raw.rows("SELECT 5000000000, -7, 'text', NULL, 1.5");

  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (TLMStorageRow{std::int64_t{5000000000}, std::int64_t{-7}, std::string("text"),
                                    std::monostate(), std::monostate()}));
  EXPECT_TRUE(logs.contains(TLMLogLevel::Error,
                            "Could not retrieve column value at index 4 from statement: unknown "
                            "type 2."));
}

TEST_F(DBStorageTest, TableHelpersReportWhatHappened) {
  RecordingStorage storage(dir.path(), 1);
  const TLMStorageColumnsSchema columns = {{"k", {"TEXT"}}};

  // createTable and dropTable report true even when the table already exists or is already gone.
  EXPECT_TRUE(storage.createTable("extra", columns));
  EXPECT_TRUE(storage.createTable("extra", columns));  // already there
  EXPECT_TRUE(logs.contains(TLMLogLevel::Verbose, "Table extra has been created"));
  EXPECT_TRUE(storage.dropTable("extra"));
  EXPECT_TRUE(logs.contains(TLMLogLevel::Verbose, "Table extra has been deleted"));
  EXPECT_TRUE(storage.dropTable("extra"));  // already gone
  // After the drop, selecting fails at prepare with SQLite code 1 and yields no rows.
  EXPECT_EQ(storage.executeSelectionQuery("SELECT * FROM \"extra\"").size(), 0u);
  EXPECT_TRUE(logs.contains(TLMLogLevel::Error, "Failed to prepare SQLite statement, result=1"));
}

}  // namespace
}  // namespace tlm
