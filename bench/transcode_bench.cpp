// The dashboard's hot path: a daemon "list" reply is parsed, decoded into
// issues and encoded again for /api/issues. Beside it, simdjson's parse alone
// and a memcpy of the same bytes give the floor to compare against.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "types/codec.hpp"
#include "types/transcode.hpp"

namespace {

using vorlo::json::Time;
using vorlo::types::Issue;

// A daemon reply with `n` issues: mixed ASCII and non-ASCII text, characters
// that need escapes, labels, dependencies, comments, times with fractions and
// offsets, and keys the dashboard drops.
std::string makeReply(int n) {
  // The fixed seed makes each call start the same random sequence, so repeated runs of one build
  // measure the same text for a given n.
  std::mt19937 rng(42);
  // Yields 0 to k-1, so k must not be zero. pick(n) is only reached inside the issue loop, where n
  // is at least 1.
  auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
  static const char* kWords[] = {"fix",   "crash",  "when",  "loading", "the",    "dashboard",
                                 "über",  "naïve",  "<b>",   "&",       "résumé", "日本語",
                                 "timer", "socket", "\"q\"", "path",    "stale",  "cache"};
  auto sentence = [&](int words) {
    std::string s;
    for (int i = 0; i < words; ++i) {
      if (i) s += ' ';
      s += kWords[pick(std::size(kWords))];
    }
    return s;
  };
  static const char* kStatus[] = {"open", "in_progress", "blocked", "closed"};
  static const char* kType[] = {"bug", "feature", "task", "epic", "chore"};
  static const char* kLabels[] = {"ui", "backend", "perf", "docs", "needs-triage"};

  std::string out = R"({"success":true,"data":[)";
  // Holds one encoded issue at a time. It is emptied at each round instead of being rebuilt, so
  // its buffer can be used again.
  std::string one;
  for (int i = 0; i < n; ++i) {
    Issue is;
    is.id = "vx-" + std::to_string(i + 1);
    is.contentHash = "sha256:" + std::to_string(rng()) + std::to_string(rng());
    is.title = sentence(3 + pick(8));
    // 20 to 79 words, a blank line, then 10 to 29 more. The line breaks give the escaper work in
    // each description.
    is.description = sentence(20 + pick(60)) + "\n\n" + sentence(10 + pick(20));
    if (pick(3) == 0) is.notes = sentence(10);
    if (pick(4) == 0) is.design = sentence(15);
    is.status.value = kStatus[pick(4)];
    is.priority = pick(5);
    is.issueType.value = kType[pick(5)];
    if (pick(2)) is.assignee = "dev" + std::to_string(pick(20));
    // A multiple of 15 from 0 to 585, so an estimate that is set but zero also occurs.
    if (pick(3) == 0) is.estimatedMinutes = 15 * pick(40);
    is.createdAt.unixSeconds = 1'700'000'000 + i * 60;
    is.createdAt.nanos = static_cast<int32_t>(rng() % 1'000'000'000);
    is.createdAt.offsetSeconds = pick(2) ? 3600 : 0;
    // Copying first carries the fraction and offset over; the added 0 to 99,999 seconds then keep
    // the update from falling before the creation.
    is.updatedAt = is.createdAt;
    is.updatedAt.unixSeconds += pick(100000);
    if (is.status.value == "closed") is.closedAt = is.updatedAt;
    // The count, 0 to 3, is drawn once in the initializer. Labels are drawn independently, so an
    // issue can carry the same one twice.
    for (int l = pick(4); l > 0; --l) is.labels.emplace_back(kLabels[pick(5)]);
    for (int d = pick(3); d > 0; --d) {
      // pick(n) + 1 lies in 1 to n, so the target is an id that this reply contains. It may be the
      // issue itself or repeat an earlier target.
      is.dependencies.push_back({is.id, "vx-" + std::to_string(pick(n) + 1), "blocks", is.createdAt,
                                 "dev" + std::to_string(pick(20))});
    }
    if (pick(5) == 0) is.comments.push_back({i, is.id, "dev1", sentence(12), is.updatedAt});

    one.clear();
    vorlo::json::Writer w(one);
    vorlo::types::Encode(w, is);
    if (i) out += ',';
    // The two counts are not part of what Encode writes here, so they are spliced in front. This
    // text opens the object and ends in a comma; the append below skips the first character of the
    // encoding, its own brace. With two dependencies, {X} becomes
    // {"dependency_count":2,"dependent_count":0,X}.
    out += R"({"dependency_count":)" + std::to_string(is.dependencies.size()) +
           R"(,"dependent_count":0,)";
    out.append(one, 1);
  }
  out += "]}";
  return out;
}

// Builds the reply for each size once and hands out a reference to it. The library may call a
// benchmark function several times while it settles on an iteration count, and building 100,000
// issues each time would be slow. References into a std::map stay valid when later sizes are
// inserted. The map has no lock, which suits the single-threaded registrations below.
const std::string& reply(int n) {
  static std::map<int, std::string> cache;
  // try_emplace adds an empty string only when n is new, so fresh tells whether the text still has
  // to be made.
  auto [it, fresh] = cache.try_emplace(n);
  if (fresh) it->second = makeReply(n);
  return it->second;
}

void BM_Transcode(benchmark::State& state) {
  const std::string& text = reply(static_cast<int>(state.range(0)));
  size_t outBytes = 0;
  for (auto _ : state) {
    auto doc = vorlo::json::Document::Parse(text);
    if (!doc) state.SkipWithError(doc.error().message().c_str());
    vorlo::types::IssueList list;
    auto data = (*doc)->Root()["data"];
    if (auto r = vorlo::types::Decode(data.value(), list); !r) {
      state.SkipWithError(r.error().message().c_str());
    }
    std::string out = vorlo::types::EncodeToString(list);
    outBytes = out.size();
    // Makes the output count as used, so the compiler cannot drop the encoding as dead work.
    benchmark::DoNotOptimize(out.data());
  }
  // The rate is based on input bytes, not output bytes. The other benchmarks here do the same, so
  // their figures compare directly, memcpy included.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["in_bytes"] = static_cast<double>(text.size());
  state.counters["out_bytes"] = static_cast<double>(outBytes);
}

// The relay's path: parse, then write the records straight from the tree.
void BM_TranscodeDirect(benchmark::State& state) {
  const std::string& text = reply(static_cast<int>(state.range(0)));
  size_t outBytes = 0;
  for (auto _ : state) {
    auto doc = vorlo::json::Document::Parse(text);
    if (!doc) state.SkipWithError(doc.error().message().c_str());
    // A new string each round, so the cost of growing the output is part of the time, as it is in
    // BM_Transcode.
    std::string out;
    if (auto r = vorlo::types::TranscodeIssueList((*doc)->Root()["data"].value(), out); !r) {
      state.SkipWithError(r.error().message().c_str());
    }
    outBytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["in_bytes"] = static_cast<double>(text.size());
  state.counters["out_bytes"] = static_cast<double>(outBytes);
}

// The tree-to-text step alone, on a tree parsed once.
void BM_TranscodeDirectWrite(benchmark::State& state) {
  const std::string& text = reply(static_cast<int>(state.range(0)));
  // Parsed before the loop and kept until the end, because data is read from this document's tree
  // in each iteration.
  auto doc = vorlo::json::Document::Parse(text);
  auto data = (*doc)->Root()["data"].value();
  for (auto _ : state) {
    std::string out;
    auto r = vorlo::types::TranscodeIssueList(data, out);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Times parsing and decoding together. Setting it against BM_DocumentParse at the same size shows
// what decoding adds.
void BM_Decode(benchmark::State& state) {
  const std::string& text = reply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = vorlo::json::Document::Parse(text);
    vorlo::types::IssueList list;
    auto r = vorlo::types::Decode((*doc)->Root()["data"].value(), list);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Encode(benchmark::State& state) {
  const std::string& text = reply(static_cast<int>(state.range(0)));
  auto doc = vorlo::json::Document::Parse(text);
  // Filled once outside the timed loop, so only the encoding is measured. The rate still refers to
  // the size of the reply, not of the encoded text.
  vorlo::types::IssueList list;
  (void)vorlo::types::Decode((*doc)->Root()["data"].value(), list);
  for (auto _ : state) {
    std::string out = vorlo::types::EncodeToString(list);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_SimdjsonParse(benchmark::State& state) {
  const std::string& text = reply(static_cast<int>(state.range(0)));
  // One parser serves all iterations and can reuse its buffers, which BM_DocumentParse cannot. The
  // gap between the two shows what a fresh parser costs.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto res = parser.parse(text);
    benchmark::DoNotOptimize(res.error());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Document::Parse: simdjson with a fresh parser per document.
void BM_DocumentParse(benchmark::State& state) {
  const std::string& text = reply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = vorlo::json::Document::Parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& text = reply(static_cast<int>(state.range(0)));
  // Allocated and touched before timing starts, so the loop measures the copy alone.
  std::string copy(text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::DoNotOptimize(copy.data());
    // Forces the copied bytes to be treated as visible in memory; without it the repeated
    // identical copies could be optimized away.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Written after "->" in each registration. The argument is the number of issues, read back through
// state.range(0), not a byte count.
#define SIZES Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Transcode)->SIZES;
BENCHMARK(BM_TranscodeDirect)->SIZES;
BENCHMARK(BM_TranscodeDirectWrite)->SIZES;
BENCHMARK(BM_Decode)->SIZES;
BENCHMARK(BM_Encode)->SIZES;
BENCHMARK(BM_SimdjsonParse)->SIZES;
BENCHMARK(BM_DocumentParse)->SIZES;
BENCHMARK(BM_Memcpy)->SIZES;

}  // namespace

BENCHMARK_MAIN();
