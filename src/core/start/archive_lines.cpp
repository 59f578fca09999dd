// core/start/archive_lines.cpp
#include "core/start/archive_lines.hpp"

#include <string_view>

#include "base/percent_format.hpp"
#include "core/hint/rules.hpp"
#include "core/start/start_texts.hpp"

namespace core::start {

namespace {

using base::json::Value;

// The ids of the configured projects, in their order. Every project read from the
// configuration has an id, but an empty one names nothing.
std::vector<std::string> project_ids(const config::Config& cfg) {
  std::vector<std::string> ids;
  for (const config::Project& project : cfg.projects) {
    if (!project.id.empty()) ids.push_back(project.id);
  }
  return ids;
}

// With PROJECTS_NAMED at 2, the ids a, b and c give "a, b, …", while a and b alone give "a, b". No
// ids give an empty text.
std::string named(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size() && i < PROJECTS_NAMED; ++i) {
    if (i > 0) out += ", ";
    out += ids[i];
  }
  if (ids.size() > PROJECTS_NAMED) out += ", …";
  return out;
}

const auto WINDOW = static_cast<std::int64_t>(hint::RULES.win);

}  // namespace

std::string _archive_line(const hint::TextTable& text, const config::Project* project, const config::Config& cfg,
                          Free free, Mapped mapped) {
  if (free == Free::yes) {
    const std::string block = base::percent_format(text.text("archive"), {WINDOW});
    // Everything from the last line feed on is dropped, so the map-id line must stay the last one
    // of the "archive" text.
    return block.substr(0, block.rfind('\n'));
  }
  const std::vector<std::string> ids = project_ids(cfg);
  // Without any id to name, a folder in no project falls through to the plain "archive" text.
  if (project == nullptr && !ids.empty()) {
    return base::percent_format(text.text("archive-away"), {WINDOW, named(ids)});
  }
  std::string block = base::percent_format(text.text("archive"), {WINDOW});
  // The rest is taken from the first line feed on, that byte included, so "a\nb\nc" becomes the
  // new line followed by "\nb\nc". The text must hold a line feed, or substr throws.
  if (mapped == Mapped::yes) block = text.text("find-maps") + block.substr(block.find('\n'));
  return block;
}

std::optional<std::string> maps_line(const config::Project& project, const hint::TextTable& text,
                                     const std::string& secrets, const hook::LogRow& row) {
  Value asked_row = row.copy();
  return hook::hint_features::maps_line(&project, texts_json(text), secrets, asked_row);
}

std::optional<std::string> facts_line(const config::Project& project, const hint::TextTable& text,
                                      const std::string& secrets, const hook::LogRow& row) {
  Value asked_row = row.copy();
  return hook::hint_features::facts_line(&project, texts_json(text), secrets, asked_row);
}

std::vector<std::string> _said(const std::vector<std::string>& lines, hook::LogRow& row,
                               const hook::hint_features::Say& say) {
  // Set before the call, so a writer that throws leaves "say" as the stage reached.
  row.set("stage", "say");
  // The emptiness test comes first because an empty writer must not be called.
  if (!say || say(lines)) return lines;
  // The caller turns the empty list into the result "silent"; this reason tells it apart from a
  // thread with nothing to say.
  row.set("reason", "no-reader");
  return {};
}

}  // namespace core::start
