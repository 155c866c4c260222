/*
 * Ties command functions to the parse and gives them their shared helpers. OnWrite wraps its
 * function for OnStore, which wraps it for OnRun, so a write command runs as open store, set
 * actor, then act. Parsing only stores the chosen function in run_; Run calls it afterwards. The
 * stored callbacks hold a pointer to the context, so it must stay in place from registration until
 * Run returns.
 */
#include "vx/cli_context.hpp"

#include <pwd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "utils/path.hpp"
#include "vorlo/discovery.hpp"

namespace vorlo::vx {

Result<std::string> CliContext::DbPath() const {
  std::string path = dbOption;
  if (path.empty()) path = vorlo::FindDatabasePath();
  if (path.empty()) {
    return Fail("no vorlo database found (run 'vx init' to create one here, or pass --db PATH)");
  }
  auto abs = utils::AbsPath(path);
  if (!abs) return Fail(abs.error());
  return *abs;
}

void CliContext::OnRun(CLI::App* sub, std::function<int()> fn) {
  sub->callback([this, fn = std::move(fn)] { run_ = fn; });
}

// The store is opened inside the stored function, so `fn` should not keep the reference after it
// returns.
void CliContext::OnStore(CLI::App* sub, std::function<int(Store&)> fn) {
  OnRun(sub, [this, fn = std::move(fn)] {
    auto path = DbPath();
    if (!path) return fail(path.error());
    auto store = Store::Open(*path);
    if (!store) return fail(store.error());
    return fn(**store);
  });
}

void CliContext::OnWrite(CLI::App* sub, std::function<int(Store&)> fn) {
  // The parser fills this string after OnWrite has returned; shared ownership keeps it alive for
  // both the option and the command.
  auto actor = std::make_shared<std::string>();
  sub->add_option("--actor", *actor,
                  "Who makes the change, for the history (default: $VORLO_ACTOR, else the "
                  "login name)");
  OnStore(sub, [actor, fn = std::move(fn)](Store& store) {
    store.SetActor(ResolveActor(*actor));
#ifdef VORLO_BENCH_SWITCHES
    // For the benchmark's side-by-side runs only; no other build has it.
    if (const char* off = std::getenv("VX_BENCH_HISTORY"); off && std::string_view(off) == "off") {
      store.SetRecordHistory(false);
    }
#endif
    return fn(store);
  });
}

// Without a chosen command the status is 0.
int CliContext::Run() const { return run_ ? run_() : 0; }

void out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int fail(const Error& err) {
  std::string msg = err.message();
  std::fprintf(stderr, "Error: %s\n", msg.c_str());
  std::fflush(stderr);
  return 1;
}

int report(const Result<void>& r, std::string_view done) {
  if (!r) return fail(r.error());
  out(std::string(done) + "\n");
  return 0;
}

Result<int64_t> parseInt(const std::string& text, std::string_view field) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use, so the end check is what rejects "12x".
  // Overflow shows up in ec, and a leading space or '+' fails too.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
    return Fail(fmt::format("{} must be an integer (got {})", field, text));
  }
  return v;
}

Result<std::optional<int64_t>> parseInt(const std::optional<std::string>& text,
                                        std::string_view field) {
  // An absent option is a success holding no value, which callers can tell from a parse error.
  if (!text) return std::optional<int64_t>();
  auto v = parseInt(*text, field);
  if (!v) return Fail(v.error());
  return std::optional<int64_t>(*v);
}

std::string ResolveActor(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = std::getenv("VORLO_ACTOR"); env && *env) return env;
  std::vector<char> buf(4096);
  passwd pw{};
  passwd* found = nullptr;
  // An entry too large for the buffer makes this call fail, and $USER is used instead. pw_name
  // points into buf, so it is copied into the returned string before buf goes away.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  const char* user = std::getenv("USER");
  return user ? user : "";
}

}  // namespace vorlo::vx
