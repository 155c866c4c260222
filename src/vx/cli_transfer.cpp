// vx export and import: all issues as JSON Lines, one issue per line.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "types/codec.hpp"
#include "vx/cli_context.hpp"

namespace vorlo::vx {

namespace {

// Moves issues between the store and JSON Lines text. Import decodes the complete file into memory
// before a single store call, so a bad line stops it before anything is written. Export encodes
// all issues into one string, then sends it to stdout or a file.
int runImport(Store& store, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(Error::FromErrno(fmt::format("cannot open {}", file), errno));
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();

  std::vector<types::Issue> issues;
  std::vector<size_t> lines;
  size_t lineNo = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    // A last line without a newline ends at the end of the text; pos then passes text.size() and
    // the loop stops.
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + pos, nl - pos);
    // Position and line number advance before the blank check, so skipping a line neither loops
    // forever nor upsets the count.
    pos = nl + 1;
    ++lineNo;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    // A record without a priority gets the one `vx create` gives.
    types::Issue issue;
    issue.priority = storage::sqlite::kDefaultPriority;
    auto doc = json::Document::Parse(line);
    Result<void> decoded = doc ? types::Decode((*doc)->Root(), issue) : Fail(doc.error());
    if (!decoded) {
      return fail(Error(fmt::format("{}: line {}: {}; nothing imported", file, lineNo,
                                    decoded.error().message())));
    }
    issues.push_back(std::move(issue));
    lines.push_back(lineNo);
  }
  // The counter redraws itself with a carriage return, which suits only a terminal; redirected
  // stderr gets none of it.
  bool tty = ::isatty(STDERR_FILENO) == 1;
  auto progress = [&](size_t done) {
    if (!tty) return;
    std::fprintf(stderr, "\rImporting %zu/%zu", done, issues.size());
    std::fflush(stderr);
  };
  auto failure = store.Import(issues, progress);
  if (tty) std::fprintf(stderr, "\n");
  // Unlike a Result, this is true when the import failed.
  if (failure) {
    // An index beyond the records belongs to no line, so the error is then reported without one.
    if (failure->index < lines.size()) {
      return fail(Error(fmt::format("{}: line {}: {}; nothing imported", file,
                                    lines[failure->index], failure->error.message())));
    }
    return fail(failure->error.wrap("import failed; nothing imported"));
  }
  out(fmt::format("Imported {} issue{} from {}\n", issues.size(), issues.size() == 1 ? "" : "s",
                  file));
  return 0;
}

// To stdout when `file` is empty.
int runExport(Store& store, const std::string& file) {
  // Reading and encoding finish before the file is opened, so a failed read does not truncate an
  // existing export.
  auto issues = store.ExportAll();
  if (!issues) return fail(issues.error());
  std::string text;
  for (const auto& is : *issues) {
    json::Writer w(text);
    types::Encode(w, is);
    text.push_back('\n');
  }
  // No summary here: it would end up among the JSON lines.
  if (file.empty()) {
    out(text);
    return 0;
  }
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  // The flush belongs to the check, since a full disk may show only when buffered data is written
  // out.
  if (!f || !f.write(text.data(), static_cast<std::streamsize>(text.size())) || !f.flush()) {
    return fail(Error::FromErrno(fmt::format("cannot write {}", file), errno));
  }
  out(fmt::format("Exported {} issue{} to {}\n", issues->size(), issues->size() == 1 ? "" : "s",
                  file));
  return 0;
}

}  // namespace

void AddTransferCommands(CLI::App& app, CliContext& cli) {
  // Stays empty when no file is named, which runExport takes as stdout.
  auto exportFile = std::make_shared<std::string>();
  auto* exp = app.add_subcommand("export", "Write all issues as JSON Lines (to FILE or stdout)");
  exp->add_option("file", *exportFile, "Output file");
  cli.OnStore(exp, [exportFile](Store& store) { return runExport(store, *exportFile); });

  auto importFile = std::make_shared<std::string>();
  auto* imp = app.add_subcommand("import", "Read issues from a JSON Lines file (all or nothing)");
  imp->add_option("file", *importFile, "Input file")->required();
  cli.OnWrite(imp, [importFile](Store& store) { return runImport(store, *importFile); });
}

}  // namespace vorlo::vx
