/*
 * Creates the crash folders in the data folder once each per process, and stores the wrapper SDK's
 * exceptions as archived files in one of them. An exception is first saved under a fixed
 * last-saved name. After a crash, `correlateLastSavedWrapperExceptionToReport` moves it to the
 * name of the matching report's incident id and caches it, and
 * `loadWrapperExceptionWithUUIDString` reads the cache before the disk. The folder flags and the
 * cache each have their own mutex.
 */
#include "telemetry/crashes/wrapper_exceptions.h"

#include <map>
#include <mutex>

#include "telemetry/core/archive.h"
#include "telemetry/core/logger.h"
#include "telemetry/crashes/error_log_formatter.h"
#include "telemetry/util/data_folder.h"

namespace tlm {
namespace {

struct Folders {
  std::mutex mutex;
  bool crashes = false;
  bool logBuffer = false;
  bool wrapperExceptions = false;
};

Folders& folders() {
  static Folders state;
  return state;
}

// `made` picks which flag to test. The flag is set whatever `createDirectory` answers, and only
// `resetDirectory` makes the next call create the folder again.
std::string folder(bool Folders::*made, std::string_view name) {
  auto& state = folders();
  std::lock_guard lock(state.mutex);
  if (!(state.*made)) {
    TLMDataFolder::createDirectory(name);
    state.*made = true;
  }
  return std::string(name);
}

// The cache of exceptions by incident id. The wrapper SDK's calls come from
// any thread, so it is guarded.
struct Cache {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<TLMWrapperException>> exceptions;
};

Cache& cache() {
  static Cache state;
  return state;
}

std::string componentOf(std::string_view baseFilename) {
  // Calling the folder getter here creates the folder before the first file in it is written or
  // read.
  return TLMCrashesUtil::wrapperExceptionsDir() + "/" + std::string(baseFilename);
}

}  // namespace

std::string TLMCrashesUtil::crashesDir() {
  return folder(&Folders::crashes, "crashes");
}

std::string TLMCrashesUtil::logBufferDir() {
  return folder(&Folders::logBuffer, "crasheslogbuffer");
}

std::string TLMCrashesUtil::wrapperExceptionsDir() {
  return folder(&Folders::wrapperExceptions, "crasheswrapperexceptions");
}

void TLMCrashesUtil::resetDirectory() {
  auto& state = folders();
  std::lock_guard lock(state.mutex);
  state.crashes = state.logBuffer = state.wrapperExceptions = false;
}

void TLMWrapperExceptionManager::saveWrapperException(const TLMWrapperException& exception) {
  saveWrapperException(exception, kLastSavedFileName);
}

void TLMWrapperExceptionManager::saveWrapperException(const TLMWrapperException& exception,
                                                      std::string_view baseFilename) {
  // An exception that cannot be archived writes nothing.
  const auto data = archiveKeyedData(exception);
  if (!data) return;
  TLMDataFolder::createFile(componentOf(baseFilename), *data, /*atomically=*/true,
                            /*forceOverwrite=*/true);
}

std::shared_ptr<TLMWrapperException> TLMWrapperExceptionManager::loadWrapperExceptionWithUUIDString(
    const std::string& uuidString) {
  {
    auto& state = cache();
    std::lock_guard lock(state.mutex);
    if (const auto it = state.exceptions.find(uuidString); it != state.exceptions.end())
      return it->second;
  }
  // An exception read from disk is not added to the cache.
  return loadWrapperExceptionWithBaseFilename(uuidString);
}

std::shared_ptr<TLMWrapperException>
TLMWrapperExceptionManager::loadWrapperExceptionWithBaseFilename(std::string_view baseFilename) {
  const std::string component = componentOf(baseFilename);
  if (!TLMDataFolder::fileExists(component)) return nullptr;
  // Data that cannot be loaded gives none; data that loads but does not unarchive is logged and
  // its file deleted.
  const auto data = TLMDataFolder::loadDataOrMoveAside(component);
  if (!data) return nullptr;
  auto exception = unarchiveKeyedDataOf<TLMWrapperException>(data);
  if (!exception) {
    TLM_LOG_ERROR(kTLMCrashesLogTag, "Could not read exception data stored on disk with file name ",
                  baseFilename);
    TLMDataFolder::deleteItem(component);
  }
  return exception;
}

void TLMWrapperExceptionManager::deleteWrapperExceptionWithUUIDString(
    const std::string& uuidString) {
  deleteWrapperExceptionWithBaseFilename(uuidString);
}

void TLMWrapperExceptionManager::deleteWrapperExceptionWithBaseFilename(
    std::string_view baseFilename) {
  TLMDataFolder::deleteItem(componentOf(baseFilename));
}

void TLMWrapperExceptionManager::deleteAllWrapperExceptions() {
  TLMDataFolder::deleteItem(TLMCrashesUtil::wrapperExceptionsDir());
}

void TLMWrapperExceptionManager::correlateLastSavedWrapperExceptionToReport(
    const std::vector<std::shared_ptr<TLMErrorReport>>& reports) {
  const auto exception = loadWrapperExceptionWithBaseFilename(kLastSavedFileName);
  if (!exception) return;
  // Deleted before matching, so the last-saved exception is used once even when no report matches.
  deleteWrapperExceptionWithBaseFilename(kLastSavedFileName);
  for (const auto& report : reports) {
    if (!report || !report->incidentIdentifier()) continue;
    // A missing process id counts as 0.
    const auto processId = static_cast<std::uint64_t>(exception->processId.value_or(0));
    // Only the first report with an incident id and the exception's process id gets the exception.
    if (report->appProcessIdentifier() != processId) continue;
    const std::string& incident = *report->incidentIdentifier();
    {
      auto& state = cache();
      std::lock_guard lock(state.mutex);
      state.exceptions[incident] = exception;
    }
    // Kept in the cache and saved under the incident id, so later lookups by that id find it in
    // either place.
    saveWrapperException(*exception, incident);
    return;
  }
}

void TLMWrapperExceptionManager::resetForTesting() {
  auto& state = cache();
  std::lock_guard lock(state.mutex);
  state.exceptions.clear();
}

}  // namespace tlm
