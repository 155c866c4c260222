/*
 * Turns issues, statistics and history rows into the text the CLI prints. Each formatter builds
 * one string and returns it; nothing is written to the terminal here and no state is kept between
 * calls. Stored strings pass through one helper that blanks control characters, either directly or
 * by way of the helpers that join, indent or shorten text. Widths and cuts are counted in UTF-8
 * characters rather than bytes, so that accented text neither shifts columns nor gets split.
 */
#include "vx/format.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "json/time.hpp"

namespace vorlo::vx {

namespace {

// Control characters in stored text must not drive the terminal.
std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Each control byte becomes one space, newline and tab included, so a printed value stays on one
  // line. The loop variable must be unsigned: as a signed char, the bytes of a multibyte character
  // would be negative, pass the < 0x20 test and be blanked.
  for (unsigned char c : s) out.push_back(c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c));
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ", ";
    out += printable(s);
  }
  return out;
}

size_t displayWidth(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per
  // character: "é" is two bytes and counts 1, "→" is three and counts 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

void indented(std::string& out, std::string_view heading, std::string_view text) {
  if (text.empty()) return;
  out += fmt::format("{}:\n", heading);
  size_t start = 0;
  // The <= lets text that ends in a newline yield a last, blank line. For "a\nb" (size 3) start
  // goes 0, 2, 4 and the loop ends; the final line sets nl to the size, so start always passes it.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    out += "  " + printable(text.substr(start, nl - start)) + "\n";
    start = nl + 1;
  }
}

}  // namespace

std::string FormatIssueTable(const std::vector<types::Issue>& issues) {
  if (issues.empty()) return "No issues.\n";
  struct Row {
    std::string cells[6];
  };
  std::vector<Row> rows;
  // The headings are an ordinary row, so they take part in the widths and get the same padding.
  rows.push_back(Row{{"ID", "P", "STATUS", "TYPE", "ASSIGNEE", "TITLE"}});
  for (const auto& is : issues) {
    std::string title = printable(is.title);
    if (!is.labels.empty()) title += " [" + joined(is.labels) + "]";
    rows.push_back(Row{{printable(is.id), std::to_string(is.priority), printable(is.status.value),
                        printable(is.issueType.value), printable(is.assignee), title}});
  }
  // Only five of the six columns are measured: the title comes last and needs no padding after it.
  size_t width[5] = {};
  for (const auto& r : rows) {
    for (size_t c = 0; c < 5; ++c) width[c] = std::max(width[c], displayWidth(r.cells[c]));
  }
  std::string out;
  for (const auto& r : rows) {
    for (size_t c = 0; c < 5; ++c) {
      out += r.cells[c];
      // The subtraction cannot wrap, as width is the maximum over these same rows. With IDs of 4
      // and 5 characters the shorter gets 5 - 4 + 2 = 3 spaces.
      out.append(width[c] - displayWidth(r.cells[c]) + 2, ' ');
    }
    out += r.cells[5];
    out += '\n';
  }
  out += fmt::format("{} issue{}\n", issues.size(), issues.size() == 1 ? "" : "s");
  return out;
}

std::string FormatIssueDetail(const types::Issue& is) {
  std::string out = fmt::format("{}: {}\n", printable(is.id), printable(is.title));
  out += fmt::format("Status: {}  Priority: {}  Type: {}\n", printable(is.status.value),
                     is.priority, printable(is.issueType.value));
  if (!is.assignee.empty()) out += fmt::format("Assignee: {}\n", printable(is.assignee));
  if (is.estimatedMinutes) out += fmt::format("Estimate: {} min\n", *is.estimatedMinutes);
  out += fmt::format("Created: {}\n", json::FormatTime(is.createdAt));
  out += fmt::format("Updated: {}\n", json::FormatTime(is.updatedAt));
  if (is.closedAt) out += fmt::format("Closed: {}\n", json::FormatTime(*is.closedAt));
  if (!is.labels.empty()) out += fmt::format("Labels: {}\n", joined(is.labels));
  indented(out, "Description", is.description);
  indented(out, "Design", is.design);
  indented(out, "Acceptance criteria", is.acceptanceCriteria);
  indented(out, "Notes", is.notes);
  if (!is.dependencies.empty()) {
    out += "Depends on:\n";
    for (const auto& d : is.dependencies) {
      out += fmt::format("  {} ({})\n", printable(d.dependsOnId), printable(d.type));
    }
  }
  if (!is.comments.empty()) {
    out += "Comments:\n";
    for (const auto& c : is.comments) {
      // A comment's line breaks become spaces here, so each comment takes one line, unlike the
      // description and the other long texts above.
      out += fmt::format("  [{}] {}: {}\n", json::FormatTime(c.createdAt),
                         c.author.empty() ? "anonymous" : printable(c.author), printable(c.text));
    }
  }
  return out;
}

// The blocked count is what the other three leave of the total: 10 issues with 4 open, 3 in
// progress and 2 closed give 1.
std::string FormatStatistics(const types::Statistics& s) {
  // The four statuses split the total; "held up" cuts across them (marked
  // blocked, or open or in progress behind an open blocker), as on the page.
  int64_t markedBlocked = s.totalIssues - s.openIssues - s.inProgressIssues - s.closedIssues;
  return fmt::format(
      "Total issues:          {}\n"
      "  Open:                {}\n"
      "  In progress:         {}\n"
      "  Blocked:             {}\n"
      "  Closed:              {}\n"
      "Held up:               {} (marked blocked, or waiting on an open blocker)\n"
      "Ready to work on:      {}\n"
      "Epics ready to close:  {}\n"
      "Average lead time:     {:.1f} hours\n",
      s.totalIssues, s.openIssues, s.inProgressIssues, markedBlocked, s.closedIssues,
      s.blockedIssues, s.readyIssues, s.epicsEligibleForClosure, s.averageLeadTimeHours);
}

namespace {

// Texts too long for one line are named, not shown.
constexpr size_t kShownValue = 60;

// Gives the first line, at most kShownValue characters of it. The ellipsis shows that anything was
// dropped, even if that was only a trailing newline.
std::string shortText(std::string_view s) {
  std::string_view line = s.substr(0, s.find('\n'));
  bool cut = line.size() < s.size();
  if (displayWidth(line) > kShownValue) {
    size_t n = 0, chars = 0;
    // Each round steps over one lead byte and then its continuation bytes, so the cut falls
    // between characters.
    while (n < line.size() && chars < kShownValue) {
      ++n;
      while (n < line.size() && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80) ++n;
      ++chars;
    }
    line = line.substr(0, n);
    cut = true;
  }
  return printable(line) + (cut ? "…" : "");
}

// Which of the two values is empty tells an addition from a removal. A dependency entry with both
// values set is shown as a replacement.
std::string change(const storage::sqlite::HistoryEntry& e) {
  const std::string& f = e.field;
  if (f == "labels") {
    return e.oldValue.empty() ? "label added: " + printable(e.newValue)
                              : "label removed: " + printable(e.oldValue);
  }
  if (f == "dependencies") {
    if (e.oldValue.empty()) return "dependency added: " + printable(e.newValue);
    if (e.newValue.empty()) return "dependency removed: " + printable(e.oldValue);
    return fmt::format("dependency {} → {}", printable(e.oldValue), printable(e.newValue));
  }
  if (f == "comment" || f == "created" || f == "imported") {
    return fmt::format("{}: {}", f, shortText(e.newValue));
  }
  auto long_ = [](const std::string& v) {
    return v.find('\n') != std::string::npos || displayWidth(v) > kShownValue;
  };
  // One long value is enough to leave out both.
  if (long_(e.oldValue) || long_(e.newValue)) return printable(f) + " changed";
  auto shown = [](const std::string& v) {
    return v.empty() ? std::string("(none)") : printable(v);
  };
  return fmt::format("{} {} → {}", printable(f), shown(e.oldValue), shown(e.newValue));
}

}  // namespace

std::string FormatHistoryLine(const storage::sqlite::HistoryEntry& e, bool withIssue) {
  // Rounds down for times before 1970 as well: -1 ms gives (-1 - 999) / 1000 = -1, where plain
  // division would give second 0.
  std::time_t secs =
      static_cast<std::time_t>(e.changedMs >= 0 ? e.changedMs / 1000 : (e.changedMs - 999) / 1000);
  std::tm tm{};
  // Stays "?" if the time cannot be converted to local time.
  char when[32] = "?";
  if (::localtime_r(&secs, &tm) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
  std::string actor = e.actor.empty() ? std::string("(unknown)") : printable(e.actor);
  std::string issue = withIssue ? printable(e.issueId) + " " : std::string();
  return fmt::format("{} {} {}{}\n", when, actor, issue, change(e));
}

}  // namespace vorlo::vx
