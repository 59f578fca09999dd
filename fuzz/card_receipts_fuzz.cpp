// The card receipt reader over any command line and any tool output.
//
// The input is the command line, a NUL byte, then the output (no NUL: all of it is the
// command). The cards are a fixed set of well-formed cards (two project cards, one native
// card, one card whose name cannot be opened), and the ticket loader knows one ticket and
// refuses every other, so nothing the input holds may make the reader throw.
//
// Properties: receipts() returns without an exception; every receipt names a card of the
// lookup or a card of the known ticket, and its revision is a 64-digit lower-case hex digest.
//
// seeds: fuzz/seeds/card_receipts
// options: -max_len=8192
// short-runs: 10000
#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/json_reader.hpp"
#include "maps/trigrams/trigram_index.hpp"
#include "maps/trigrams/trigram_views.hpp"
#include "support/fuzz_support.hpp"

namespace {

namespace views = maps::trigrams::trigram_views;
using base::json::Value;

constexpr std::string_view TICKET = "0123456789abcdef01234567";

Value parsed(std::string_view text) { return base::json::parse(text); }

const views::CardLookup& cards() {
  static const views::CardLookup lookup = [] {
    const Value all = parsed(R"({
      "alpha-fact:F12": {"id": "alpha-fact:F12", "label": "F12", "name": "Deploy keys rotate monthly",
        "revision": "aa", "touched": "2026-01-02 10:00", "open_command": "talvonix fact get --project alpha F12",
        "fields": {"name": "Deploy keys rotate monthly",
                   "desc": "The deploy keys of the build farm are rotated on the first Monday of every month by the release owner.",
                   "detail": ""}},
      "alpha-plan:P3": {"id": "alpha-plan:P3", "label": "P3", "name": "Move the cache", "revision": "bb",
        "touched": "garbage", "open_command": "talvonix plan get --project alpha P3",
        "fields": {"name": "Move the cache", "desc": "", "detail": "short"}},
      "atlas:n1": {"id": "atlas:n1", "label": "", "name": "Router table", "revision": "cc",
        "touched": "2026-01-02 10:00", "open_command": "/usr/bin/python3 /opt/atlas/tool.py get n1",
        "fields": {"name": "Router table",
                   "desc": "Every route of the edge proxy, with its owner, its timeout and the service it forwards to.",
                   "detail": "x"}},
      "atlas:n2": {"id": "atlas:n2", "label": "", "name": "Odd \"name", "revision": "dd", "touched": null,
        "open_command": "", "fields": {"name": "Odd \"name", "desc": "d", "detail": "e"}}
    })");
    return all.as_object();
  }();
  return lookup;
}

const Value& groups() {
  static const Value list = parsed(R"([{"phrases": ["deploy keys rotate"], "origin": "сообщение", "count": 1,
    "items": [{"id": "alpha-fact:F12", "revision": "aa", "project": "alpha", "map": "Fact", "label": "F12",
               "name": "Deploy keys rotate monthly", "excerpt": "⟦Deploy keys rotate⟧ monthly",
               "open_command": "talvonix fact get --project alpha F12"}],
    "matched_count": 1, "signature": "00"}])");
  return list;
}

bool is_digest(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string_view command = input.substr(0, cut);
  const std::string_view output = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  const views::TicketLoader loader = [](const std::string& ticket) -> Value {
    if (ticket != TICKET) throw std::invalid_argument("Notice expired or missing; search again");
    return groups();
  };
  views::Receipts found;
  try {
    found = views::receipts(command, output, 1.9e9, cards(), loader, maps::trigrams::digest);
  } catch (const std::exception& error) {
    fuzz::fail("receipts threw", error.what());
  }
  for (const auto& [id, revision] : found) {
    fuzz::require(cards().find(id) != nullptr, "a receipt names no known card", id);
    fuzz::require(revision == "aa" || revision == "bb" || revision == "cc" || is_digest(revision),
                  "a receipt's revision is neither stored nor a digest", revision);
  }
  return 0;
}
