#include "veyra/routes/list_stream.hpp"

#include <simdjson.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstring>
#include <thread>

#include "rpc/wire.hpp"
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
// Issues written are cut from the line in steps of at least this much.
constexpr size_t kMinCut = size_t{1} << 20;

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

// Huge pages where the system offers them, so that writing a long body
// takes a fault per 2 MiB rather than per page.
void ListStream::reserveBody() {
  body_.reserve(kBodyRoom);
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<uintptr_t>(body_.data()) + page - 1) & ~(page - 1);
  ::madvise(reinterpret_cast<void*>(from), kBodyRoom - page, MADV_HUGEPAGE);
}

ListStream::~ListStream() {
  // Runs in flight hold no reference to this; their results are dropped.
  for (auto& run : runs_) {
    if (run.written.valid()) run.written.wait();
  }
}

rpc::ReplyObserver::Cut ListStream::Arrived(std::string_view received) {
  take(received);
  if (state_ != State::Elements) return {};
  return cut(received.size());
}

void ListStream::take(std::string_view received) {
  if (state_ == State::Prefix) {
    if (received.size() < kPrefix.size()) {
      if (!kPrefix.starts_with(received)) letGo();
      return;
    }
    if (!received.starts_with(kPrefix)) return letGo();
    state_ = State::Elements;
    runStart_ = collectedEnd_ = kPrefix.size();
    body_ += '[';
  }
  while (state_ == State::Elements && received.size() >= runStart_ + kRun) {
    const size_t joint = received.find(kJoint, runStart_ + kRun);
    if (joint == std::string_view::npos) break;
    // A long list: room for the longest reply the client takes, address
    // space only, so that the body never moves (and is never resident
    // twice) while it grows.
    if (runs_.empty()) reserveBody();
    send(received.substr(runStart_, joint + 1 - runStart_), joint + 2);
    runStart_ = joint + 2;
  }
  // Runs written so far join the body now, so that their parts are not
  // all alive at once at the end.
  if (state_ == State::Elements && !collect(false)) stop();
}

rpc::ReplyObserver::Cut ListStream::cut(size_t received) {
  // Cut when it frees at least what the client moves to close the gap.
  const size_t size = collectedEnd_ - kPrefix.size();
  if (size < kMinCut || size < received - collectedEnd_) return {};
  for (size_t k = collected_; k < runs_.size(); ++k) runs_[k].end -= size;
  runStart_ -= size;
  collectedEnd_ = kPrefix.size();
  cutBody_ = body_.size();
  cutAny_ = true;
  return Cut{kPrefix.size(), size};
}

boost::asio::awaitable<bool> ListStream::Completed(std::string_view line) {
  take(line);
  if (state_ == State::Elements) {
    // The list's closing bracket, then the object's.
    size_t end = line.find_last_not_of(" \t\r\n");
    const bool closed = end != std::string_view::npos && line[end] == '}';
    if (closed) end = line.find_last_not_of(" \t\r\n", end - 1);
    if (closed && end != std::string_view::npos && end >= runStart_ - 1 && line[end] == ']') {
      std::string_view last = line.substr(runStart_, end - runStart_);
      if (!blank(last) || !runs_.empty()) send(last, end);
    } else {
      stop();
    }
  }
  if (state_ != State::Elements && state_ != State::Rest) co_return false;
  // Waiting for the workers and joining their output is done aside, so
  // the loop goes on meanwhile; the line stays put until then.
  auto assembled = asio::co_spawn(
      workers_.assembly,
      [this, line]() -> asio::awaitable<bool> {
        if (state_ == State::Elements && assemble()) co_return true;
        if (state_ == State::Elements) stop();
        co_return state_ == State::Rest && renderRest(line);
      },
      asio::use_awaitable);
  const bool ok = co_await std::move(assembled);
  if (!ok) letGo();
  co_return ok;
}

std::string ListStream::Body(bool take) { return take ? std::move(body_) : body_; }

void ListStream::send(std::string_view elements, size_t end) {
  // Copied with the padding the parser reads past the end: the line's own
  // buffer may move while the run is being written.
  std::string padded;
  padded.reserve(elements.size() + 2 + simdjson::SIMDJSON_PADDING);
  padded += '[';
  padded += elements;
  padded += ']';
  const bool first = runs_.empty();
  runs_.push_back(Run{asio::post(workers_.runs, asio::use_future([padded = std::move(padded), first] {
                                   return writeRun(padded, padded.size(), first);
                                 })),
                      end});
}

bool ListStream::collect(bool wait) {
  for (; collected_ < runs_.size(); ++collected_) {
    auto& run = runs_[collected_];
    if (!wait && run.written.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return true;
    }
    auto part = run.written.get();
    if (!part) return false;
    body_ += *part;
    collectedEnd_ = run.end;
  }
  return true;
}

bool ListStream::assemble() {
  if (!collect(true)) return false;
  runs_.clear();
  collected_ = 0;
  body_ += "]\n";
  return true;
}

bool ListStream::renderRest(std::string_view line) {
  // The line is the reply less the issues cut: if it is good and its data
  // is the list they were cut from, its issues follow those in the body.
  // Anything else is the client's to say, from this same line.
  auto reply = rpc::ParseResponse(line);
  if (!reply || !reply->success || !reply->data) return false;
  simdjson::dom::object root;
  if (reply->doc->Root().get_object().get(root) != simdjson::SUCCESS) return false;
  int data = 0;
  for (auto field : root) data += field.key == "data" ? 1 : 0;
  if (data != 1) return false;
  std::string rest;
  if (!types::TranscodeIssueList(*reply->data, rest)) return false;
  body_.resize(cutBody_);
  if (rest == "[]") {
    body_ += ']';
  } else {
    body_ += ',';
    body_.append(rest, 1);
  }
  body_ += '\n';
  return true;
}

void ListStream::stop() {
  if (cutAny_) {
    state_ = State::Rest;
  } else {
    letGo();
  }
}

void ListStream::letGo() {
  state_ = State::Off;
  std::string().swap(body_);
}

}  // namespace vorlo::veyra
