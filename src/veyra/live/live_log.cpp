/*
 * Builds the console pair of sinks, which share one helper that writes by length, so a line needs
 * no terminating null.
 */
#include "veyra/live/live_log.hpp"

#include <cstdio>

namespace vorlo::veyra {

namespace {

void writeLine(std::FILE* f, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

}  // namespace

LiveLog LiveLog::Console() {
  return {[](std::string_view l) { writeLine(stdout, l); },
          [](std::string_view l) { writeLine(stderr, l); }};
}

}  // namespace vorlo::veyra
