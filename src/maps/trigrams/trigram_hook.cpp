// maps/trigrams/trigram_hook.cpp
#include "maps/trigrams/trigram_hook.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>

#include "base/best_effort.hpp"
#include "base/path_text.hpp"
#include "core/hint/journal.hpp"
#include "core/hook/deadline.hpp"
#include "core/hook/failure_names.hpp"
#include "core/store/sqlite_db.hpp"
#include "core/talks/secrets.hpp"
#include "maps/trigrams/trigram_groups.hpp"
#include "maps/trigrams/trigram_index.hpp"
#include "maps/trigrams/trigram_refresh.hpp"
#include "maps/trigrams/trigram_texts.hpp"
#include "maps/trigrams/trigram_views.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"

namespace maps::trigrams {

using base::json::Value;

namespace {

constexpr double VIEW_SYNC_MARGIN_SECONDS = 0.035;  // left to the phrase search after the view sync
constexpr int PROGRESS_INSTRUCTIONS = 1000;

Value with_state(const Value& diag, std::string_view state) {
  Value out = diag;
  out.set("state", std::string(state));
  return out;
}

Value texts(const std::vector<std::string>& list) { return Value(base::json::Array(list.begin(), list.end())); }

}  // namespace

HookAnswer hook(const core::config::Config& cfg, const Value& event, const HookCall& call) {
  const double started = core::hook::monotonic_seconds();
  const double deadline = std::min(call.deadline, started + call.budget);
  const std::optional<std::string>& sid = call.sid;
  static const std::vector<core::talks::Record> NO_RECORDS;
  const std::vector<core::talks::Record>& records = call.records != nullptr ? *call.records : NO_RECORDS;
  Value diag = Value::object();
  diag.set("state", "");  // keeps its place first; every answer puts its word there
  const std::string* prompt = event.is_object() ? event.string_at("prompt") : nullptr;
  if (!sid || sid->empty() || prompt == nullptr) return {{}, with_state(diag, "no-session")};
  Value chat = Value::array();
  chat.push_back(std::string(call.assistant));
  chat.push_back(*sid);
  const std::string session = digest(chat);
  const std::string index_path = db_path(cfg);
  if (platform::file_kind(index_path) == platform::FileKind::missing) {
    schedule(cfg);
    return {{}, with_state(diag, "index-pending")};
  }

  std::vector<std::string> pending;
  core::store::sqlite::Connection con;
  HookAnswer answer;
  // The closing step of every way out: the connection closed, then the refresh scheduled while
  // a source waits for one, or while old tickets and view rows are due to go (the refresh
  // deletes them, and with no map changing it would never run).
  const auto close_and_schedule = [&](bool is_delivered) {
    con.close();
    if (pending.empty()) {
      // Starting an expiry is no part of this answer: whatever it meets, the answer stands.
      if (expiry_due(cfg)) (void)base::best_effort([&cfg] { schedule(cfg); });
      return;
    }
    if (!is_delivered) {
      schedule(cfg);
      return;
    }
    // Lines the assistant already has stay the answer, whatever starting the refresh meets.
    (void)base::best_effort([&cfg] { schedule(cfg); });
  };
  try {
    // Every row this call writes can be made again: none of its commits waits on the disk.
    con = connect(index_path, call.index_wait_seconds, Disk::never_waits);
    con.set_progress(PROGRESS_INSTRUCTIONS, [deadline] { return core::hook::monotonic_seconds() >= deadline; });
    const Freshness fresh = freshness(con, cfg);
    pending = fresh.pending;
    diag.set("pending", texts(fresh.pending));
    diag.set("unavailable", texts(fresh.bad));
    if (fresh.valid.empty() && fresh.pending.empty()) {
      answer = {{}, with_state(diag, "no-sources")};
    } else {
      // A pending source's rows are those its last refresh left: a refresh removes a card
      // before its hits and writes it after them, so every card there is whole, of the map's
      // earlier state or of its new one. They are searched too, under the warning that the
      // search is incomplete, so that a change of the maps does not silence the hint for as
      // long as its refresh takes.
      std::set<std::string> usable = fresh.valid;
      usable.insert(fresh.pending.begin(), fresh.pending.end());
      const bool is_pending_only = fresh.valid.empty();
      std::optional<double> since;
      if (!call.path.empty()) {
        const std::optional<std::string> compacted = core::hint::_compacted(call.path, call.kind);
        since = trigram_views::moment(compacted ? Value(*compacted) : Value());
      }
      try {
        const trigram_views::TicketLoader loader = [&con](const std::string& ticket) {
          return get_ticket(con, ticket);
        };
        const trigram_views::Digest digest_of = [](const Value& value) { return digest(value); };
        diag.set("reads", trigram_views::sync_records(con, session, records, since, loader, digest_of,
                                                      deadline - VIEW_SYNC_MARGIN_SECONDS));
        con.commit();
      } catch (...) {
        rollback_quietly(con);
        throw;
      }
      answer = [&]() -> HookAnswer {
        try {
          Viewed viewed;
          for (const auto& row : con.query("SELECT id,revision FROM viewed WHERE session=?", {session})) {
            viewed.emplace(std::get<std::string>(row.at(0)), std::get<std::string>(row.at(1)));
          }
          const Value found = groups(con, *prompt, call.reply, viewed, usable, deadline);
          std::set<std::string> known;
          for (const auto& row : con.query("SELECT signature FROM seen WHERE session=?", {session})) {
            if (const auto* signature = std::get_if<std::string>(&row.at(0))) known.insert(*signature);
          }
          Value gs = Value::array();
          for (const Value& group : found.as_array()) {
            if (member(group, "origin").as_string() == ORIGIN_QUESTION ||
                !known.contains(member(group, "signature").as_string())) {
              gs.push_back(group);
            }
          }
          if (gs.as_array().empty()) {
            con.rollback();
            return {{}, with_state(diag, is_pending_only ? "index-pending" : "no-new-matches")};
          }
          const std::string ticket = store(con, gs);
          std::set<std::string> card_ids;
          for (const Value& group : gs.as_array()) {
            for (const Value& card : member(group, "items").as_array()) card_ids.insert(member(card, "id").as_string());
          }
          const auto count = static_cast<std::int64_t>(card_ids.size());
          std::vector<std::string> lines;
          lines.push_back(trigram_texts::said(cfg.language, "head", {amount(count, cfg.language)}));
          for (std::string& line : render(gs, ticket, cfg.language)) lines.push_back(std::move(line));
          if (!fresh.pending.empty() || !fresh.bad.empty())
            lines.push_back(trigram_texts::said(cfg.language, "incomplete"));
          const std::string secrets = call.secret_list.value_or(base::path_text::join(cfg.data_dir, "secrets.txt"));
          for (std::string& line : lines) line = core::talks::mask_secrets(line, secrets);
          con.commit();                               // the ticket is stored for good before anything is shown
          con.set_progress(0, [] { return false; });  // the record of shown groups runs without the deadline
          if (call.say && !call.say(lines)) return {{}, with_state(diag, "not-delivered")};
          Value result = with_state(diag, "shown");
          try {
            std::vector<std::vector<core::store::sqlite::Value>> rows;
            for (const Value& group : gs.as_array()) {
              rows.push_back({session, member(group, "signature").as_string(), platform::wall_seconds()});
            }
            con.execute_many("INSERT OR REPLACE INTO seen VALUES(?,?,?)", rows);
            con.commit();
          } catch (const core::store::sqlite::Error&) {
            rollback_quietly(con);
            result.set("repeat_tracking", "busy");
          }
          result.set("groups", static_cast<std::int64_t>(gs.size()));
          result.set("cards", count);
          return {std::move(lines), std::move(result)};
        } catch (...) {
          rollback_quietly(con);
          throw;
        }
      }();
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    const core::hook::FailureName name = core::hook::failure_name(failure);
    const bool is_late = core::hook::monotonic_seconds() >= deadline;
    close_and_schedule(false);
    if (name.word_hook == core::hook::WordHook::passes) std::rethrow_exception(failure);
    Value out = with_state(diag, is_late ? "budget" : "error");
    out.set("error", name.python);
    return {{}, std::move(out)};
  }
  close_and_schedule(answer.diag.find("state")->as_string() == "shown");
  return answer;
}

}  // namespace maps::trigrams
