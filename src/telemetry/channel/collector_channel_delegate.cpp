/*
 * Mirrors each ordinary channel unit with a collector unit whose group id carries
 * kCollectorGroupIdSuffix, and routes logs between the two. didAddChannelUnit creates the mirror
 * through the group and records it under the original group id, and later callbacks find it with
 * mirrorOf. Logs with transmission target tokens are converted to common-schema logs and enqueued
 * on the mirror, while shouldFilterLog keeps them, and any common-schema log, out of the ordinary
 * unit. prepareLog stamps common-schema logs with a per-iKey epoch and a rising sequence number,
 * and enable, pause and resume on a unit are passed on to its mirror. One mutex guards both the
 * mirror map and the sequence map.
 */
#include "telemetry/channel/collector_channel_delegate.h"

#include <utility>

#include "telemetry/core/logger.h"
#include "telemetry/ingestion/collector_ingestion.h"
#include "telemetry/schema/log_conversion.h"

namespace tlm {
namespace {

constexpr const char* kValidationFailed = "Log validation failed.";

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The name pattern checked by hand: a letter or digit, then 3 to 99 of
// letters, digits, underscores and dots, where a dot is followed by something
// other than a dot.
bool matchesNamePattern(std::string_view name) {
  // The length test comes first, so name[0] exists. For example, "ab.c" passes, "abc" fails on
  // length, and "_abcd" fails on its first character.
  if (name.size() < 4 || name.size() > 100 || !isAsciiAlnum(name[0])) return false;
  for (std::size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    if (isAsciiAlnum(c) || c == '_') continue;
    // A dot is accepted only when another character follows it and that character is not a dot. So
    // "a.bcd" passes, while "ab..c" and "abcd." fail.
    if (c == '.' && i + 1 < name.size() && name[i + 1] != '.') continue;
    return false;
  }
  return true;
}

}  // namespace

// Builds an HTTP ingestion on kDefaultBaseUrl when no base URL is given, then hands it to the
// other constructor.
TLMCollectorChannelDelegate::TLMCollectorChannelDelegate(
    std::shared_ptr<TLMHttpClientProtocol> httpClient, std::string installId,
    std::optional<std::string> baseUrl)
    : TLMCollectorChannelDelegate(
          TLMCollectorIngestion::make(std::move(httpClient),
                                      std::move(baseUrl).value_or(kDefaultBaseUrl)),
          std::move(installId)) {}

TLMCollectorChannelDelegate::TLMCollectorChannelDelegate(
    std::shared_ptr<TLMIngestionProtocol> collectorIngestion, std::string installId)
    : collectorIngestion_(std::move(collectorIngestion)), installId_(std::move(installId)) {}

// Only a TLMHttpIngestion has a base URL to change. Any other ingestion, or a null one, is left as
// it is.
void TLMCollectorChannelDelegate::setLogUrl(const std::string& logUrl) {
  if (const auto http = std::dynamic_pointer_cast<TLMHttpIngestion>(collectorIngestion_))
    http->setBaseURL(logUrl);
}

// The drop-while-disabled flag is set only on an HTTP ingestion. The enabled state is set on any
// non-null ingestion.
void TLMCollectorChannelDelegate::setIngestionDisabled(bool disabled) {
  if (const auto http = std::dynamic_pointer_cast<TLMHttpIngestion>(collectorIngestion_))
    http->setDropsSendsWhileDisabled(disabled);
  if (collectorIngestion_) collectorIngestion_->setEnabled(!disabled, false);
}

// Mirrors are recognised only by this suffix. An ordinary group whose id already ends with it is
// therefore treated as a mirror and gets none of its own.
bool TLMCollectorChannelDelegate::isCollectorGroup(std::string_view groupId) {
  return groupId.ends_with(kCollectorGroupIdSuffix);
}

// Common-schema logs are excluded here because didPrepareLog enqueues them on the mirror directly.
bool TLMCollectorChannelDelegate::shouldSendLogToCollector(const TLMAbstractLog& log) {
  return !log.transmissionTargetTokens().empty() &&
         dynamic_cast<const TLMCommonSchemaLog*>(&log) == nullptr;
}

bool TLMCollectorChannelDelegate::validateLog(const TLMCommonSchemaLog& log) {
  return validateLogName(log.name);
}

bool TLMCollectorChannelDelegate::validateLogName(const std::optional<std::string>& name) {
  // An absent or empty name is rejected before the pattern is tried, with its own message.
  if (!name || name->empty()) {
    TLM_LOG_ERROR(kTLMLogTag, kValidationFailed, " Name must not be nil or empty.");
    return false;
  }
  if (!matchesNamePattern(*name)) {
    TLM_LOG_ERROR(kTLMLogTag, kValidationFailed, " Name must match '", kLogNamePattern,
                  "' but was '", *name, "'");
    return false;
  }
  return true;
}

std::shared_ptr<TLMChannelUnitProtocol> TLMCollectorChannelDelegate::collectorChannelForGroupId(
    const std::string& groupId) const {
  // The map is written from didAddChannelUnit, possibly on another thread, so reads take the same
  // lock.
  std::lock_guard lock(mutex_);
  const auto found = collectorChannels_.find(groupId);
  return found == collectorChannels_.end() ? nullptr : found->second;
}

std::shared_ptr<TLMChannelUnitProtocol> TLMCollectorChannelDelegate::mirrorOf(
    TLMChannelProtocol& channel) const {
  const auto* unit = dynamic_cast<TLMChannelUnitProtocol*>(&channel);
  // Answers null for a channel that is not a unit, and for a mirror itself, so a mirror's own
  // callbacks never look for a mirror of a mirror.
  if (!unit || isCollectorGroup(unit->configuration().groupId())) return nullptr;
  return collectorChannelForGroupId(unit->configuration().groupId());
}

void TLMCollectorChannelDelegate::didAddChannelUnit(
    TLMChannelGroupProtocol& group, const std::shared_ptr<TLMChannelUnitProtocol>& unit) {
  const auto& groupId = unit->configuration().groupId();
  if (isCollectorGroup(groupId)) return;
  // The mirror copies the unit's flush interval. For group "core", the mirror's id is "core" plus
  // the suffix, while the map key stays "core".
  const TLMChannelUnitConfiguration configuration(groupId + std::string(kCollectorGroupIdSuffix),
                                                  unit->configuration().flushInterval());
  // Adding the mirror reports it here again; the suffix test ignores it.
  auto mirror = group.addChannelUnitWithConfiguration(configuration, collectorIngestion_);
  // The lock is taken only after the group call returns, because that call reports the new mirror
  // back into this method. Adding the same group id again replaces the earlier mirror in the map.
  std::lock_guard lock(mutex_);
  collectorChannels_[groupId] = std::move(mirror);
}

void TLMCollectorChannelDelegate::prepareLog(TLMChannelProtocol&, const TLMLogPtr& log) {
  const auto csLog = std::dynamic_pointer_cast<TLMCommonSchemaLog>(log);
  if (!csLog) return;
  // A log without an iKey is sequenced under the empty key.
  const std::string iKey = csLog->iKey.value_or(std::string());
  std::lock_guard lock(mutex_);
  auto entry = epochsAndSeqsByIKey_.find(iKey);
  // The first log of an iKey opens a new run with a fresh UUID as its epoch. Later logs of that
  // iKey continue the run.
  if (entry == epochsAndSeqsByIKey_.end())
    entry = epochsAndSeqsByIKey_.emplace(iKey, TLMCSEpochAndSeq(TLMMakeUUIDString())).first;
  // A log without an sdk extension still advances its iKey's sequence, so the numbers of stamped
  // logs can skip.
  const auto& sdkExt = csLog->ext ? csLog->ext->sdkExt : nullptr;
  if (sdkExt) sdkExt->epoch = entry->second.epoch;
  ++entry->second.seq;
  if (sdkExt) {
    sdkExt->seq = static_cast<std::int64_t>(entry->second.seq);
    sdkExt->installId = installId_;
  }
}

void TLMCollectorChannelDelegate::didPrepareLog(TLMChannelProtocol& channel, const TLMLogPtr& log,
                                                const std::string&, std::uint64_t flags) {
  const auto mirror = mirrorOf(channel);
  if (std::dynamic_pointer_cast<TLMCommonSchemaLog>(log)) {
    // Moved to the mirror; the unit itself filters it out.
    if (mirror) mirror->enqueueItem(log, flags);
    return;
  }
  // Other logs go to the collector only when the unit has a mirror and the log carries target
  // tokens.
  if (!mirror || !shouldSendLogToCollector(*log)) return;
  // One source log may yield several common-schema logs, each enqueued with the same flags.
  for (const auto& csLog : toCommonSchemaLogsWithFlags(*log, flags))
    mirror->enqueueItem(csLog, flags);
}

bool TLMCollectorChannelDelegate::shouldFilterLog(TLMChannelUnitProtocol& unit,
                                                  const TLMLogPtr& log) {
  if (const auto csLog = std::dynamic_pointer_cast<TLMCommonSchemaLog>(log)) {
    // A common-schema log is kept only by a collector unit, and only when its name is valid.
    // Ordinary units always drop it.
    if (isCollectorGroup(unit.configuration().groupId())) return !validateLog(*csLog);
    return true;
  }
  // It travels as common-schema logs instead.
  return !log->transmissionTargetTokens().empty();
}

void TLMCollectorChannelDelegate::didSetEnabled(TLMChannelProtocol& channel, bool enabled,
                                                bool deleteDataOnDisabled) {
  if (dynamic_cast<TLMChannelUnitProtocol*>(&channel)) {
    if (const auto mirror = mirrorOf(channel)) mirror->setEnabled(enabled, deleteDataOnDisabled);
    return;
  }
  // A group disabled with data deletion forgets every run, so the next log of each iKey starts a
  // new epoch.
  if (dynamic_cast<TLMChannelGroupProtocol*>(&channel) && !enabled && deleteDataOnDisabled) {
    std::lock_guard lock(mutex_);
    epochsAndSeqsByIKey_.clear();
  }
}

void TLMCollectorChannelDelegate::didPauseWithIdentifyingObject(
    TLMChannelProtocol& channel, const TLMIdentifyingObject& object) {
  if (const auto mirror = mirrorOf(channel)) mirror->pauseWithIdentifyingObject(object);
}

void TLMCollectorChannelDelegate::didResumeWithIdentifyingObject(
    TLMChannelProtocol& channel, const TLMIdentifyingObject& object) {
  if (const auto mirror = mirrorOf(channel)) mirror->resumeWithIdentifyingObject(object);
}

}  // namespace tlm
