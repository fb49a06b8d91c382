#include "app/url_handler.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "analytics/track.h"
#include "analytics/vocabulary.h"
#include "app/name_slug.h"
#include "base/query_string.h"
#include "base/utf8.h"
#include "engine/actions.h"
#include "engine/layout_restorer.h"
#include "engine/restore_errors.h"
#include "model/layout.h"
#include "platform/emoji/emoji.h"
#include "rx/observable.h"
#include "rx/rx_error.h"
#include "storage/defaults_storage.h"

namespace wendrix {
namespace {

constexpr std::string_view kScheme = "wendrix:";
constexpr std::string_view kRestore = "restore";
constexpr std::string_view kHide = "hide";
constexpr std::string_view kSave = "save";

// Whether the text starts with a code point that joins the character before
// it (a combining mark, a joiner): then a prefix ending there ends inside a
// character.
bool continuesCharacter(std::string_view text) {
  if (text.empty()) return false;
  UChar32 c = 0;
  int32_t i = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  // No ASCII character joins the one before it.
  if (c < 0x80) return false;
  const auto breakClass = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
  return breakClass == U_GCB_EXTEND || breakClass == U_GCB_ZWJ || breakClass == U_GCB_SPACING_MARK;
}

// Removes `prefix` from the front of `text` when `text` begins with it
// character by character (not merely byte by byte).
bool consumePrefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix) || continuesCharacter(text.substr(prefix.size()))) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Removes the command `word` and the "?" after it from the front of `rest`.
// Only a "?" (a whole character) may follow the word, or, when the query is
// optional, the end of the URL: "saved" or "save/x" is another command.
bool consumeCommand(std::string_view& rest, std::string_view word, bool queryOptional) {
  if (!rest.starts_with(word)) return false;
  std::string_view after = rest.substr(word.size());
  if (after.empty()) {
    if (!queryOptional) return false;
  } else if (!consumePrefix(after, "?")) {
    return false;
  }
  rest = after;
  return true;
}

base::Error urlFailure(std::string text) {
  return base::Error(std::string(kURLHandlerErrorDomain), 0, std::move(text));
}

void tell(const URLHandler::Done& done, const base::Status& outcome) {
  if (done) done(outcome);
}

// The URL forms, for a caller that wrote none of them.
constexpr std::string_view kURLForms =
    "wendrix:restore?name=NAME, wendrix:hide?name=NAME or wendrix:save?name=NAME";

// The command a URL names (the text before its query), for a message.
std::string commandOf(std::string_view rest) {
  return std::string(rest.substr(0, rest.find('?')));
}

base::Error noLayoutName(std::string_view command) {
  return urlFailure("no layout name given; use wendrix:" + std::string(command) + "?name=NAME");
}

// What the caller is told for a URL that names no command it can carry out.
base::Error unknownCommand(std::string_view rest) {
  const std::string command = commandOf(rest);
  // A restore or hide without its "?" lacks its name, as far as a user sees.
  if (command == "restore" || command == "hide") return noLayoutName(command);
  return urlFailure(
      (command.empty() ? std::string("no command given") : "unknown command \"" + command + "\"") +
      "; use " + std::string(kURLForms));
}

// What the caller is told for a failed command: the usage event keeps the
// error's own description, but a user reads what went wrong in words.
// `what` says what the command could not do when another part failed it.
base::Status toldFailure(const base::Status& outcome, std::string_view what,
                         std::string_view name = {}) {
  if (outcome.ok()) return outcome;
  const base::Error& error = outcome.error();
  if (error.domain != kURLHandlerErrorDomain) {
    return urlFailure(std::string(what) + ": " + error.description);
  }
  const auto code = static_cast<URLHandlerError>(error.code);
  if (code == URLHandlerError::LayoutNotFoundOnRestore ||
      code == URLHandlerError::LayoutNotFoundOnHide) {
    return urlFailure("no layout named \"" + std::string(name) + "\"");
  }
  return outcome;
}

// How a saved application is named to the user: its bundle identifier (a
// desktop-file id, or a program's path), else where it was.
std::string appName(const IApp& app) {
  if (app.bundleId && !app.bundleId->empty()) return *app.bundleId;
  if (app.bundleURL) return app.bundleURL->filePath().value_or(app.bundleURL->absoluteString());
  return "an application saved without a name";
}

std::string failureReason(const base::Error& error) {
  if (InvalidAppError::is(error)) return "not installed: no desktop entry or program found for it";
  if (FailedToOpenApp::is(error)) return "it could not be opened";
  if (NilWeakSelfError::is(error)) return "the agent was ending";
  if (rx::RxError::isTimeout(error)) {
    return "not done within " + std::to_string(kRestoreTimeout.count()) +
           " s: windows not yet placed were left where they were";
  }
  std::string text = error.description;
  if (text.ends_with('.')) text.pop_back();
  return text;
}

// A restore in which applications failed fails for the caller, naming them.
base::Status restoreOutcome(const std::vector<FailedAppRestore>& failed) {
  if (failed.empty()) return {};
  std::string text = "could not restore " + std::to_string(failed.size()) +
                     (failed.size() == 1 ? " application: " : " applications: ");
  for (std::size_t i = 0; i < failed.size(); ++i) {
    if (i > 0) text += ", ";
    text += appName(failed[i].app) + " (" + failureReason(failed[i].error) + ")";
  }
  return urlFailure(std::move(text));
}

using QueryParameters = std::map<std::string, std::optional<std::string>>;

// A name whose escapes do not decode to UTF-8 text makes the command
// malformed: sends one "Error" event and fails.
bool malformedName(const QueryParameters& parameters, std::string_view location,
                   const URLHandler::Done& done) {
  const auto found = parameters.find("name");
  if (found == parameters.end() || found->second) return false;
  const base::Error error = urlFailure("The layout name is not valid percent-encoded UTF-8 text");
  Track::errorWithLocation(error, location);
  tell(done, error);
  return true;
}

}  // namespace

base::Error makeURLHandlerError(URLHandlerError code) {
  return base::makeDefaultError(kURLHandlerErrorDomain, static_cast<std::int64_t>(code));
}

std::optional<Layout> findLayout(const std::vector<Layout>& layouts, std::string_view name) {
  if (auto exact = layoutNamed(layouts, name)) return exact;
  const std::string slug = nameSlug(name);
  // An empty slug would equal the slug of every name made of symbols only.
  if (slug.empty()) return std::nullopt;
  auto it = std::find_if(layouts.begin(), layouts.end(),
                         [&](const Layout& layout) { return nameSlug(layout.name) == slug; });
  if (it == layouts.end()) return std::nullopt;
  return *it;
}

URLHandler::URLHandler(std::shared_ptr<Actions> actions, std::shared_ptr<LayoutStorage> storage)
    : actions_(std::move(actions)), storage_(std::move(storage)) {}

URLHandler::~URLHandler() {
  commands_.dispose();
}

void URLHandler::handleURLs(const std::vector<std::string>& urls, Done done) {
  if (urls.empty()) {
    tell(done, {});
    return;
  }
  struct Batch {
    std::size_t left;
    std::vector<std::optional<base::Error>> failures;
    Done done;
  };
  auto batch = std::make_shared<Batch>(Batch{urls.size(), {}, std::move(done)});
  batch->failures.resize(urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    handleURL(urls[i], [batch, i, url = urls[i]](const base::Status& outcome) {
      if (!outcome) {
        batch->failures[i] = base::Error(outcome.error().domain, outcome.error().code,
                                         url + ": " + outcome.error().description);
      }
      if (--batch->left > 0 || !batch->done) return;
      std::optional<base::Error> failed;
      for (const auto& failure : batch->failures) {
        if (!failure) continue;
        if (failed) {
          failed->description += "; " + failure->description;
        } else {
          failed = failure;
        }
      }
      if (failed) {
        batch->done(*failed);
        return;
      }
      batch->done({});
    });
  }
}

void URLHandler::handleURL(std::string_view url, Done done) {
  std::string_view rest = url;
  if (!consumePrefix(rest, kScheme)) {
    tell(done, urlFailure("not a wendrix: URL; use " + std::string(kURLForms)));
    return;
  }
  if (consumeCommand(rest, kRestore, false)) {
    restoreCommand(rest, std::move(done));
  } else if (consumeCommand(rest, kHide, false)) {
    hideCommand(rest, std::move(done));
  } else if (consumeCommand(rest, kSave, true)) {
    saveCommand(rest, std::move(done));
  } else {
    // Sent as it is: the description names no user data.
    const base::Error error = makeURLHandlerError(URLHandlerError::CommandNotFound);
    Track::errorWithLocationAsIs(error, error_location::kUrlhandlerHandleURL000);
    tell(done, unknownCommand(rest));
  }
}

void URLHandler::restoreCommand(std::string_view query, Done done) {
  layoutCommand(LayoutCommand::restore, query, std::move(done));
}

void URLHandler::hideCommand(std::string_view query, Done done) {
  layoutCommand(LayoutCommand::hide, query, std::move(done));
}

void URLHandler::layoutCommand(LayoutCommand command, std::string_view query, Done done) {
  const bool restore = command == LayoutCommand::restore;
  const std::string_view location =
      restore ? error_location::kUrlhandlerRestore000 : error_location::kUrlhandlerClose000;
  const QueryParameters parameters = base::queryParameters(query);
  if (malformedName(parameters, location, done)) return;
  auto found = parameters.find("name");
  if (found == parameters.end()) {
    tell(done, noLayoutName(restore ? "restore" : "hide"));
    return;
  }
  const std::string name = *found->second;
  Done told = [done = std::move(done), name, restore](const base::Status& outcome) {
    tell(done, toldFailure(outcome,
                           restore ? "could not restore the layout"
                                   : "could not put the layout's applications away",
                           name));
  };

  std::weak_ptr<Actions> weak = actions_;
  auto single = storage_->savedStream().take(1).asSingle().flatMap(
      [weak, name, restore](const std::vector<Layout>& layouts) -> rx::Single<base::Status> {
        const std::optional<Layout> layout = findLayout(layouts, name);
        if (!layout) {
          return rx::Single<base::Status>::error(
              makeURLHandlerError(restore ? URLHandlerError::LayoutNotFoundOnRestore
                                          : URLHandlerError::LayoutNotFoundOnHide));
        }
        auto actions = weak.lock();
        if (!actions) return rx::Single<base::Status>::just({});
        if (restore) return actions->restoreLayoutWithFailures(*layout).map(restoreOutcome);
        return actions->closeLayoutApps(*layout).map([](rx::Unit) { return base::Status(); });
      });
  run(single, restore ? "restore" : "close", location, {{name, std::string(placeholders::kName)}},
      told);
}

void URLHandler::saveCommand(std::string_view query, Done done) {
  const QueryParameters parameters = base::queryParameters(query);
  if (malformedName(parameters, error_location::kUrlhandlerSave000, done)) return;
  std::optional<std::string> name;
  if (auto found = parameters.find("name"); found != parameters.end()) {
    // Codes first: shortcodes that hold "_" would never match once every "_"
    // had become a space.
    std::string text = platform::emojiUnescapedString(*found->second);
    std::replace(text.begin(), text.end(), '_', ' ');
    // A blank name is none: the layout is named by the date and time.
    if (!base::isBlank(text)) name = std::move(text);
  }
  std::weak_ptr<Actions> weak = actions_;
  auto single = rx::Single<base::Status>::deferred([weak, name]() -> rx::Single<base::Status> {
    auto actions = weak.lock();
    if (!actions) return rx::Single<base::Status>::just({});
    return actions->saveLayout(name).map([](rx::Unit) { return base::Status(); });
  });
  Done told = [done = std::move(done)](const base::Status& outcome) {
    tell(done, toldFailure(outcome, "could not save the layout"));
  };
  run(single, "save", error_location::kUrlhandlerSave000,
      {{name, std::string(placeholders::kName)}}, told);
}

void URLHandler::run(const rx::Single<base::Status>& command, std::string_view source,
                     std::string_view location, AnonymizingReplacements replacements,
                     const Done& done) {
  struct Entry {
    std::optional<rx::CompositeDisposable::Key> key;
    bool ended = false;
  };
  auto entry = std::make_shared<Entry>();
  rx::CompositeDisposable commands = commands_;
  auto ended = [entry, commands] {
    entry->ended = true;
    if (entry->key) commands.remove(*entry->key);
  };
  rx::Disposable subscription = command.subscribe(
      [ended, done, source = std::string(source)](const base::Status& outcome) {
        Track::urlHandled(source);
        ended();
        tell(done, outcome);
      },
      [ended, done, location = std::string(location),
       replacements = std::move(replacements)](const base::Error& error) {
        Track::errorWithLocation(error, location, replacements);
        ended();
        tell(done, error);
      });
  if (!entry->ended) entry->key = commands_.insert(subscription);
}

}  // namespace wendrix
