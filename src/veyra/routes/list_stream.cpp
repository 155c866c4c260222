#include "veyra/routes/list_stream.hpp"

#include <simdjson.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <cstring>
#include <thread>

#include "types/transcode.hpp"

namespace vorlo::veyra {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kPrefix = R"({"success":true,"data":[)";
// Where the daemon's issues meet. It cannot occur inside a string (the
// quote would be escaped there), but it can inside an issue's nested
// values: a run cut there does not parse, and the observer lets go.
constexpr std::string_view kJoint = R"(},{"id":)";
// Issues are sent off in runs of about this many bytes: large enough that
// a parse costs little per issue, small enough to spread a long list over
// the workers while it arrives.
constexpr size_t kRun = 256 * 1024;
// The whole line is parsed at this depth limit (simdjson's default); a run
// sits one level higher in it (the reply's object) than in its own array.
constexpr size_t kRunDepth = simdjson::DEFAULT_MAX_DEPTH - 1;

asio::thread_pool& runPool() {
  static asio::thread_pool pool(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
  return pool;
}

asio::thread_pool& assemblyPool() {
  static asio::thread_pool pool(2);
  return pool;
}

// One run, "[" elements "]", written as the list's elements; nullopt when
// it does not parse or the fast walk does not take every element on.
std::optional<std::string> writeRun(const std::string& padded, size_t size, bool first) {
  thread_local simdjson::dom::parser parser;
  if (parser.max_depth() != kRunDepth && parser.allocate(size, kRunDepth) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  simdjson::dom::element part;
  if (parser.parse(padded.data(), size, false).get(part) != simdjson::SUCCESS) return std::nullopt;
  std::string out;
  out.reserve(size + size / 16);
  if (!types::AppendIssues(part, out, first)) return std::nullopt;
  return out;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

ListStream::~ListStream() {
  // Runs in flight hold no reference to this; their results are dropped.
  for (auto& run : runs_) {
    if (run.valid()) run.wait();
  }
}

void ListStream::Arrived(std::string_view received) {
  if (state_ == State::Prefix) {
    if (received.size() < kPrefix.size()) {
      if (!kPrefix.starts_with(received)) letGo();
      return;
    }
    if (!received.starts_with(kPrefix)) return letGo();
    state_ = State::Elements;
    runStart_ = kPrefix.size();
  }
  while (state_ == State::Elements && received.size() >= runStart_ + kRun) {
    const size_t joint = received.find(kJoint, runStart_ + kRun);
    if (joint == std::string_view::npos) return;
    send(received.substr(runStart_, joint + 1 - runStart_));
    runStart_ = joint + 2;
  }
}

boost::asio::awaitable<bool> ListStream::Completed(std::string_view line) {
  Arrived(line);
  if (state_ != State::Elements) co_return false;
  // The list's closing bracket, then the object's.
  size_t end = line.find_last_not_of(" \t\r\n");
  if (end == std::string_view::npos || line[end] != '}') {
    letGo();
    co_return false;
  }
  end = line.find_last_not_of(" \t\r\n", end - 1);
  if (end == std::string_view::npos || end < runStart_ - 1 || line[end] != ']') {
    letGo();
    co_return false;
  }
  std::string_view last = line.substr(runStart_, end - runStart_);
  if (!blank(last) || !runs_.empty()) send(last);
  // Waiting for the workers and joining their output is done aside, so
  // the loop goes on meanwhile; the line stays put until then.
  auto assembled = asio::co_spawn(
      assemblyPool(), [this]() -> asio::awaitable<bool> { co_return assemble(); },
      asio::use_awaitable);
  const bool ok = co_await std::move(assembled);
  if (!ok) letGo();
  co_return ok;
}

std::string ListStream::Body(bool take) { return take ? std::move(body_) : body_; }

void ListStream::send(std::string_view elements) {
  // Copied with the padding the parser reads past the end: the line's own
  // buffer may move while the run is being written.
  std::string padded;
  padded.reserve(elements.size() + 2 + simdjson::SIMDJSON_PADDING);
  padded += '[';
  padded += elements;
  padded += ']';
  const bool first = runs_.empty();
  runs_.push_back(asio::post(runPool(), asio::use_future([padded = std::move(padded), first] {
                               return writeRun(padded, padded.size(), first);
                             })));
}

bool ListStream::assemble() {
  std::vector<std::string> parts;
  parts.reserve(runs_.size());
  size_t total = 3;
  bool ok = true;
  for (auto& run : runs_) {
    auto part = run.get();
    if (!part) ok = false;
    if (ok) {
      total += part->size();
      parts.push_back(std::move(*part));
    }
  }
  runs_.clear();
  if (!ok) return false;
  body_.reserve(total);
  body_ += '[';
  for (auto& part : parts) {
    body_ += part;
    std::string().swap(part);
  }
  body_ += "]\n";
  return true;
}

void ListStream::letGo() {
  state_ = State::Off;
  std::string().swap(body_);
}

}  // namespace vorlo::veyra
