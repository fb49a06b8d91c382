/*
 * Forwards each call unchanged to TLMDataFolder, TLMRunState or TLMBuildEnvironment under other
 * names, so callers share their rules: components are resolved inside the data folder under one
 * lock, and refused components answer none or false.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "telemetry/util/build_environment.h"
#include "telemetry/util/data_folder.h"
#include "telemetry/util/run_state.h"

namespace tlm {

// Thin face over TLMDataFolder, TLMRunState and TLMBuildEnvironment.
class TLMUtility {
 public:
  // The first call in a process also creates the folder.
  static std::filesystem::path darAvevedDirectoryURL() { return TLMDataFolder::path(); }
  static std::optional<std::filesystem::path> createFileAtPathComponent(
      std::string_view component, std::span<const std::uint8_t> data, bool atomically,
      bool forceOverwrite) {
    // With forceOverwrite false, an existing item is left as it is and its path is answered.
    return TLMDataFolder::createFile(component, data, atomically, forceOverwrite);
  }
  static bool deleteItemForPathComponent(std::string_view component) {
    return TLMDataFolder::deleteItem(component);
  }
  // Takes any non-empty path rather than a component, so the call is not confined to the data
  // folder.
  static bool deleteFileAtURL(const std::filesystem::path& path) {
    return TLMDataFolder::deleteItemAtPath(path);
  }
  static std::optional<std::filesystem::path> createDirectoryForPathComponent(
      std::string_view component) {
    return TLMDataFolder::createDirectory(component);
  }
  static std::optional<base::Bytes> loadDataForPathComponent(std::string_view component) {
    return TLMDataFolder::loadData(component);
  }
  static std::optional<std::vector<std::filesystem::path>> contentsOfDirectory(
      std::string_view component) {
    return TLMDataFolder::contentsOfDirectory(component);
  }
  static bool fileExistsForPathComponent(std::string_view component) {
    return TLMDataFolder::fileExists(component);
  }
  static std::optional<std::filesystem::path> fullURLForPathComponent(std::string_view component) {
    // None for an empty, absolute or climbing component; the answer is not checked for existence.
    return TLMDataFolder::fullPath(component);
  }
  static bool createDirectoryAtURL(const std::filesystem::path& path) {
    return TLMDataFolder::createDirectoryAtPath(path);
  }
  static bool disableBackupForDirectoryURL(const std::filesystem::path& path) {
    // Also succeeds on file systems without user attributes.
    return TLMDataFolder::excludeFromBackup(path);
  }

  // Unknown off the main thread or in an extension, otherwise Active, since hidden is passed as
  // false.
  static TLMApplicationState applicationState() { return TLMRunState::applicationState(); }

  // Always 99, from TLMBuildEnvironment.
  static int currentAppEnvironment() { return TLMBuildEnvironment::currentAppEnvironment(); }
  static bool hasEmbeddedMobileProvision() {
    return TLMBuildEnvironment::hasEmbeddedMobileProvision();
  }
  static bool isAppStoreReceiptSandbox() { return TLMBuildEnvironment::isAppStoreReceiptSandbox(); }
  static std::string_view sdkName() { return TLMBuildEnvironment::sdkName(); }
  static std::string_view sdkVersion() { return TLMBuildEnvironment::sdkVersion(); }
};

}  // namespace tlm
