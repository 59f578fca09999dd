// The map component's two question tests (a request to write into the maps, a decision) on
// questions of the hook's largest size, 4 MiB, in shapes that make a careless reading
// quadratic: many decision phrases or write verbs in one sentence, each with a long text before
// it, or all in one word after a negation; long runs of blanks between them; quotes that never close; pasted blocks;
// Russian prose. Prints, per shape and test, the median and the slowest of the runs in milliseconds and the answer,
// against the goal of 50 ms.
//
//   map_prompts_bench [--runs N] [--only SHAPE]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "maps/hints/map_prompts_questions.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t SIZE = 4 * 1024 * 1024;

std::string repeated(std::string_view piece) {
  std::string out;
  out.reserve(SIZE + piece.size());
  while (out.size() + piece.size() <= SIZE) out += piece;
  return out;
}

struct Shape {
  const char* name;
  std::string text;
};

std::vector<Shape> shapes() {
  return {
      {"prose", repeated("The build runs on every push and the report lands in the channel after the tests. ")},
      {"decisions in one sentence", repeated("if we decided ")},
      {"negated decisions", repeated("not we decided ")},
      {"verbs without a map word", repeated("add note write put log update save record ")},
      {"verbs before one map word", repeated("please add ") + " map"},
      {"negated verbs", repeated("don't write it to the map ")},
      {"negated verbs in one word", "не " + repeated("write,") + " map"},
      {"blank runs", repeated("we decided" + std::string(4000, ' '))},
      {"unclosed quotes", "« \u201C " + repeated("`a` \"b\" we decided ")},
      {"pasted blocks", repeated("<pasted_content>we decided</pasted_content> ")},
      {"russian", repeated("Когда закончим, запиши в карту, мы ещё не решили ")},
      {"dotted run", repeated("com.")},
  };
}

double timed_ms(const std::function<bool()>& run, bool& answer) {
  const auto start = Clock::now();
  answer = run();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string_view only;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::string_view(argv[i]) == "--only") only = argv[i + 1];
  }
  std::printf("%-28s %-14s %10s %10s  %s\n", "shape (4 MiB)", "test", "median ms", "max ms", "answer");
  double worst = 0;
  for (const Shape& shape : shapes()) {
    if (!only.empty() && only != shape.name) continue;
    const std::pair<const char*, std::function<bool()>> tests[] = {
        {"asks_to_write", [&] { return maps::hints::map_prompts::asks_to_write(shape.text); }},
        {"says_decision", [&] { return maps::hints::map_prompts::says_decision(shape.text); }},
    };
    for (const auto& [test, run] : tests) {
      std::vector<double> times;
      bool answer = false;
      for (int i = 0; i < runs; ++i) times.push_back(timed_ms(run, answer));
      std::sort(times.begin(), times.end());
      worst = std::max(worst, times.back());
      std::printf("%-28s %-14s %10.2f %10.2f  %s\n", shape.name, test, times[times.size() / 2], times.back(),
                  answer ? "true" : "false");
    }
  }
  std::printf("slowest run: %.2f ms (goal: under 50 ms)\n", worst);
  return 0;
}
