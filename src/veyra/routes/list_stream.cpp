#include "veyra/routes/list_stream.hpp"

#include <simdjson.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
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
constexpr size_t kBodyRoom = size_t{512} << 20;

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
    body_ += '[';
  }
  while (state_ == State::Elements && received.size() >= runStart_ + kRun) {
    const size_t joint = received.find(kJoint, runStart_ + kRun);
    if (joint == std::string_view::npos) return;
    // A long list: room for the longest reply the client takes, address
    // space only, so that the body never moves (and is never resident
    // twice) while it grows.
    if (runs_.empty()) body_.reserve(kBodyRoom);
    send(received.substr(runStart_, joint + 1 - runStart_));
    runStart_ = joint + 2;
  }
  // Runs written so far join the body now, so that their parts are not
  // all alive at once at the end.
  if (state_ == State::Elements && !collect(false)) letGo();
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
      workers_.assembly, [this]() -> asio::awaitable<bool> { co_return assemble(); },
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
  runs_.push_back(asio::post(workers_.runs, asio::use_future([padded = std::move(padded), first] {
                               return writeRun(padded, padded.size(), first);
                             })));
}

bool ListStream::collect(bool wait) {
  for (; collected_ < runs_.size(); ++collected_) {
    auto& run = runs_[collected_];
    if (!wait && run.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return true;
    auto part = run.get();
    if (!part) return false;
    body_ += *part;
  }
  return true;
}

bool ListStream::assemble() {
  const bool ok = collect(true);
  runs_.clear();
  collected_ = 0;
  if (!ok) return false;
  body_ += "]\n";
  return true;
}

void ListStream::letGo() {
  state_ = State::Off;
  std::string().swap(body_);
}

}  // namespace vorlo::veyra
