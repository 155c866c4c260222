#include "veyra/routes/list_stream.hpp"

#include <simdjson.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "rpc/wire.hpp"
#include "types/transcode.hpp"
#include "utils/page_advice.hpp"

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
// Runs sent off and not yet in the body beyond which reading waits (until
// half as many are left): while the workers are held up, the reply stays
// in the socket rather than in memory twice, in the line and in the runs.
constexpr size_t kMaxBehind = 16;
constexpr auto kBehindPoll = std::chrono::microseconds(250);

// One run, "[" elements "]", written as the list's elements; nullopt when
// it does not parse or the fast walk does not take every element on.
std::optional<std::string> writeRun(const std::string& padded, size_t size, bool first,
                                    std::string out) {
  thread_local simdjson::dom::parser parser;
  if (parser.max_depth() != kRunDepth && parser.allocate(size, kRunDepth) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  simdjson::dom::element part;
  if (parser.parse(padded.data(), size, false).get(part) != simdjson::SUCCESS) return std::nullopt;
  out.reserve(size + size / 16);
  if (!types::AppendIssues(part, out, first)) return std::nullopt;
  return out;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

void ListStream::reserveBody() {
  std::string kept = workers_.bodies.Take();
  if (kept.capacity() >= kBodyRoom) {
    kept = body_;  // within its room: nothing moves
    body_ = std::move(kept);
    return;
  }
  body_.reserve(kBodyRoom);
  utils::AdviseHugePages(body_.data(), body_.capacity());
}

void ListStream::Recycle(RelayWorkers& workers, std::string&& body) {
  if (body.capacity() < kBodyRoom) return;
  utils::AdviseFree(body.data(), body.capacity());
  workers.bodies.Keep(std::move(body));
}

ListStream::~ListStream() {
  // Runs in flight write into this stream's body.
  if (join_) join_->Wait();
}

rpc::ReplyObserver::Cut ListStream::Arrived(std::string_view received) {
  take(received);
  if (state_ != State::Elements) return {};
  Cut made = cut(received.size());
  made.behind = runEnds_.size() > kMaxBehind;
  return made;
}

boost::asio::awaitable<void> ListStream::CaughtUp() {
  asio::steady_timer poll(co_await asio::this_coro::executor);
  while (state_ == State::Elements && runEnds_.size() > kMaxBehind / 2) {
    poll.expires_after(kBehindPoll);
    co_await poll.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!collect()) stop();
  }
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
    if (!join_) reserveBody();
    send(received.substr(runStart_, joint + 1 - runStart_), joint + 2);
    runStart_ = joint + 2;
  }
  if (state_ == State::Elements && !collect()) stop();
}

rpc::ReplyObserver::Cut ListStream::cut(size_t received) {
  // Cut when it frees at least what the client moves to close the gap.
  const size_t size = collectedEnd_ - kPrefix.size();
  if (size < kMinCut || size < received - collectedEnd_) return {};
  for (size_t& end : runEnds_) end -= size;
  runStart_ -= size;
  collectedEnd_ = kPrefix.size();
  cutBody_ = joinedSize_;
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
      if (!blank(last) || join_) send(last, end);
    } else {
      stop();
    }
  }
  if (state_ == State::Off && !join_) co_return false;
  // Waiting for the workers is done aside, so the loop goes on meanwhile;
  // the line stays put until then.
  auto assembled = asio::co_spawn(
      workers_.assembly,
      [this, line]() -> asio::awaitable<bool> {
        // Once the runs are all in, the body is this thread's to finish.
        if (join_ && join_->Wait().failed && state_ == State::Elements) stop();
        if (state_ == State::Elements) {
          body_ += "]\n";
          co_return true;
        }
        co_return state_ == State::Rest && renderRest(line);
      },
      asio::use_awaitable);
  const bool ok = co_await std::move(assembled);
  if (!ok) {
    state_ = State::Off;
    std::string().swap(body_);
  }
  co_return ok;
}

std::string ListStream::Body(bool take) { return take ? std::move(body_) : body_; }

void ListStream::send(std::string_view elements, size_t end) {
  // Copied with the padding the parser reads past the end: the line's own
  // buffer may move while the run is being written.
  std::string padded = workers_.runBuffers.Take();
  padded.reserve(elements.size() + 2 + simdjson::SIMDJSON_PADDING);
  padded += '[';
  padded += elements;
  padded += ']';
  if (!join_) join_.emplace(body_, workers_.runBuffers);
  const size_t k = join_->Add();
  const bool first = k == 0;
  runEnds_.push_back(end);
  asio::post(workers_.runs, [padded = std::move(padded), first, k, join = &*join_,
                              &buffers = workers_.runBuffers]() mutable {
    std::optional<std::string> part;
    try {
      part = writeRun(padded, padded.size(), first, buffers.Take());
    } catch (const std::bad_alloc&) {
      // Left to the whole line's path, like a run that does not parse.
    }
    buffers.Give(std::move(padded));
    join->Put(k, std::move(part));
  });
}

// Takes in the runs the workers have joined into the body since the last
// look; false once one of them failed.
bool ListStream::collect() {
  if (!join_) return true;
  const OrderedJoin::Frontier joined = join_->Joined();
  if (joined.failed) return false;
  for (; joined_ < joined.parts; ++joined_) {
    collectedEnd_ = runEnds_.front();
    runEnds_.pop_front();
  }
  joinedSize_ = joined.size;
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
  // With runs in flight, the body is released once they are done.
  if (!join_) std::string().swap(body_);
}

}  // namespace vorlo::veyra
