/*
 * Gives TLMCommonSchemaLog its JSON form, validity check, equality and archive form, all driven by
 * one field table, and registers the common-schema classes for archive decoding. Each method hands
 * the table to a fields:: helper; equality and archiving run the TLMAbstractLog step first, then
 * the table step. Registration runs once during static initialization through kRegistered and can
 * also be called directly.
 */
#include "telemetry/schema/common_schema_log.h"

#include "telemetry/model/model_util.h"
#include "telemetry/schema/cs_fields.h"

namespace tlm {

using cs_detail::coded;
using cs_detail::compared;
using cs_detail::field;
using cs_detail::inJson;
using cs_detail::required;

namespace {

// JSON order first; "time" is the base timestamp, which the base archives and
// compares, and popSample and cV are never written to JSON.
const std::vector<cs_detail::Field>& logFields() {
  using R = TLMCommonSchemaLog;
  // Built on first call and reused by every method below. The "timestamp" entry is written under
  // the key "time" and carries only inJson, because the base class already archives and compares
  // it.
  static const std::vector<cs_detail::Field> table{
      field<R, &R::ver>("ver", inJson | coded | compared | required),
      field<R, &R::name>("name", inJson | coded | compared | required),
      field<R, &R::timestamp>("timestamp", "time", inJson),
      field<R, &R::popSample>("popSample", coded | compared),
      field<R, &R::iKey>("iKey"),
      field<R, &R::flags>("flags"),
      field<R, &R::cV>("cV", coded | compared),
      field<R, &R::ext>("ext"),
      field<R, &R::data>("data"),
  };
  return table;
}

}  // namespace

nlohmann::ordered_json TLMCommonSchemaLog::serializeToDictionary() const {
  // Only the table is consulted, and TLMAbstractLog::serializeToDictionary is not called, so base
  // members such as sid or device appear only if the table lists them.
  return fields::toJson(*this, logFields());
}

bool TLMCommonSchemaLog::isValid() const {
  // Checked on its own because its table entry is not marked required; a log missing both
  // timestamp and ver reports "timestamp".
  if (!timestamp) {
    model_detail::logInvalidField(className(), "timestamp");
    return false;
  }
  for (const auto& f : logFields()) {
    // Stops at the first unset required field in table order: with ver set and name unset, "name"
    // is logged.
    if ((f.traits & required) && !f.isSet(*this)) {
      model_detail::logInvalidField(className(), f.property);
      return false;
    }
  }
  return true;
}

bool TLMCommonSchemaLog::isEqual(const TLMAbstractLog& other) const {
  const auto* log = dynamic_cast<const TLMCommonSchemaLog*>(&other);
  // The cast rejects logs of any other class before the base fields are compared and then the
  // table's compared fields.
  return log && TLMAbstractLog::isEqual(other) && fields::areEqual(*this, other, logFields());
}

std::vector<std::string> TLMCommonSchemaLog::ticketKeys() const {
  // Any missing link in the ext → protocolExt → ticketKeys chain gives an empty list.
  if (!ext || !ext->protocolExt || !ext->protocolExt->ticketKeys) return {};
  return *ext->protocolExt->ticketKeys;
}

void TLMCommonSchemaLog::encodeWithCoder(TLMKeyedArchiver& coder) const {
  // Decoding below follows the same base-then-table order.
  TLMAbstractLog::encodeWithCoder(coder);
  fields::encode(*this, logFields(), coder);
}

void TLMCommonSchemaLog::initWithCoder(const TLMKeyedUnarchiver& coder) {
  TLMAbstractLog::initWithCoder(coder);
  fields::decode(*this, logFields(), coder);
}

void registerCommonSchemaArchiveClasses() {
  registerArchiveClass<TLMCommonSchemaLog>("TLMCommonSchemaLog");
  registerArchiveClass<TLMCSExtensions>("TLMCSExtensions");
  registerArchiveClass<TLMMetadataExtension>("TLMMetadataExtension");
  registerArchiveClass<TLMProtocolExtension>("TLMProtocolExtension");
  registerArchiveClass<TLMUserExtension>("TLMUserExtension");
  registerArchiveClass<TLMDeviceExtension>("TLMDeviceExtension");
  registerArchiveClass<TLMOSExtension>("TLMOSExtension");
  registerArchiveClass<TLMAppExtension>("TLMAppExtension");
  registerArchiveClass<TLMNetExtension>("TLMNetExtension");
  registerArchiveClass<TLMSDKExtension>("TLMSDKExtension");
  registerArchiveClass<TLMLocExtension>("TLMLocExtension");
  registerArchiveClass<TLMCSData>("TLMCSData");
}

namespace {
// Whoever makes or stores common-schema logs links this file, so they are
// decodable before the first archive is read.
[[maybe_unused]] const bool kRegistered = (registerCommonSchemaArchiveClasses(), true);
}  // namespace

}  // namespace tlm
