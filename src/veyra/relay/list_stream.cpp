#include "veyra/relay/list_stream.hpp"

#include <simdjson.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <new>
#include <optional>

#include "rpc/wire.hpp"
#include "types/transcode.hpp"
#include "utils/page_advice.hpp"
#include "veyra/relay/ordered_join.hpp"

namespace vorlo::veyra {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kPrefix = R"({"success":true,"data":[)";
// Where the daemon's issues meet. It cannot occur inside a string (the
// quote would be escaped there), but it can inside an issue's nested
// values: a run cut there does not parse, and the observer lets go.
constexpr std::string_view kJoint = R"(},{"id":)";
// The whole line is parsed at this depth limit (simdjson's default); a run
// sits one level higher in it (the reply's object) than in its own array.
constexpr size_t kRunDepth = simdjson::DEFAULT_MAX_DEPTH - 1;
// Issues written are cut from the line in steps of at least this much.
constexpr size_t kMinCut = size_t{1} << 20;
// Runs sent off and not yet in the body beyond which reading waits (until
// half as many are left): while the workers are held up, the reply stays
// in the socket rather than in memory twice, in the line and in the runs.
constexpr size_t kMaxBehind = 16;

// One run, "[" elements "]", written as the list's elements; nullopt when
// it does not parse or the fast walk does not take every element on.
std::optional<std::string> writeRun(const std::string& padded, size_t size, bool first,
                                    std::string out) {
  thread_local simdjson::dom::parser parser;
  // A run of one huge issue grows this thread's parser; it is not kept so.
  struct Trim {
    ~Trim() {
      if (parser.capacity() > BufferPool::kKeepAtMost) parser = simdjson::dom::parser();
    }
  } trim;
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

struct ListStream::Runs {
  Runs(asio::any_io_executor loop, std::shared_ptr<BufferPool> buffers)
      : spent(std::move(buffers)),
        join(body, *spent),
        progressed(std::move(loop), asio::steady_timer::time_point::max()) {}
  std::shared_ptr<BufferPool> spent;
  std::string body;
  OrderedJoin join;
  // Cancelled on the loop after each run is delivered: the stream's waits
  // wake up and look again.
  asio::steady_timer progressed;
};

ListStream::ListStream(ListRelay& relay)
    : relay_(relay), runs_(std::make_shared<Runs>(relay.loop(), relay.runBuffers())) {}

// Runs in flight hold the body and the join; they finish on their own.
ListStream::~ListStream() = default;

void ListStream::reserveBody() {
  std::string& body = runs_->body;
  std::string kept = relay_.TakeKeptBody();
  if (kept.capacity() >= kBodyRoom) {
    kept = body;  // within its room: nothing moves
    body = std::move(kept);
    return;
  }
  body.reserve(kBodyRoom);
  utils::AdviseHugePages(body.data(), body.capacity());
}

rpc::ReplyObserver::Cut ListStream::Arrived(std::string_view received) {
  scan(received);
  if (state_ != State::Elements) return {};
  Cut made = cutWritten(received.size());
  made.behind = runEnds_.size() > kMaxBehind;
  return made;
}

asio::awaitable<void> ListStream::progress() {
  // Only the loop cancels the timer, and only from a post made after a
  // delivery, so a wake-up is never lost between looking and waiting.
  runs_->progressed.expires_at(asio::steady_timer::time_point::max());
  co_await runs_->progressed.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> ListStream::CaughtUp() {
  for (;;) {
    if (state_ == State::Elements && !takeJoined()) runFailed();
    if (state_ != State::Elements || runEnds_.size() <= kMaxBehind / 2) co_return;
    co_await progress();
  }
}

void ListStream::scan(std::string_view received) {
  if (state_ == State::Prefix) {
    if (received.size() < kPrefix.size()) {
      if (!kPrefix.starts_with(received)) letGo();
      return;
    }
    if (!received.starts_with(kPrefix)) return letGo();
    state_ = State::Elements;
    runStart_ = joinedEnd_ = kPrefix.size();
    runs_->body += '[';
  }
  while (state_ == State::Elements && received.size() >= runStart_ + kRunBytes) {
    const size_t joint = received.find(kJoint, runStart_ + kRunBytes);
    if (joint == std::string_view::npos) break;
    if (!sentAny_) reserveBody();
    sendRun(received.substr(runStart_, joint + 1 - runStart_), joint + 2);
    runStart_ = joint + 2;
  }
  if (state_ == State::Elements && !takeJoined()) runFailed();
}

rpc::ReplyObserver::Cut ListStream::cutWritten(size_t received) {
  // Cut when it frees at least what the client moves to close the gap.
  const size_t size = joinedEnd_ - kPrefix.size();
  if (size < kMinCut || size < received - joinedEnd_) return {};
  for (size_t& end : runEnds_) end -= size;
  runStart_ -= size;
  joinedEnd_ = kPrefix.size();
  cutBody_ = joinedSize_;
  cutAny_ = true;
  return Cut{kPrefix.size(), size};
}

asio::awaitable<bool> ListStream::Completed(std::string_view line) {
  scan(line);
  if (state_ == State::Elements) {
    // The list's closing bracket, then the object's.
    size_t end = line.find_last_not_of(" \t\r\n");
    const bool closed = end != std::string_view::npos && line[end] == '}';
    if (closed) end = line.find_last_not_of(" \t\r\n", end - 1);
    if (closed && end != std::string_view::npos && end >= runStart_ - 1 && line[end] == ']') {
      std::string_view last = line.substr(runStart_, end - runStart_);
      if (!blank(last) || sentAny_) sendRun(last, end);
    } else {
      runFailed();
    }
  }
  // The loop goes on meanwhile; the line stays put until this is done.
  while (state_ != State::Off && sentAny_ && !runs_->join.Joined().settled) {
    co_await progress();
  }
  if (state_ == State::Elements && runs_->join.Joined().failed) runFailed();
  bool ok = false;
  if (state_ == State::Elements) {
    runs_->body += "]\n";
    ok = true;
  } else if (state_ == State::Rest) {
    auto rest = asio::co_spawn(
        relay_.workers().executor(),
        [this, line]() -> asio::awaitable<bool> { co_return renderRest(line); },
        asio::use_awaitable);
    ok = co_await std::move(rest);
  }
  if (!ok) letGo();
  co_return ok;
}

std::shared_ptr<const std::string> ListStream::SharedBody() {
  if (!shared_) shared_ = relay_.Share(std::move(runs_->body));
  return shared_;
}

void ListStream::sendRun(std::string_view elements, size_t end) {
  // Copied with the padding the parser reads past the end: the line's own
  // buffer may move while the run is being written.
  BufferPool& buffers = *runs_->spent;
  std::string padded = buffers.Take();
  padded.reserve(elements.size() + 2 + simdjson::SIMDJSON_PADDING);
  padded += '[';
  padded += elements;
  padded += ']';
  const size_t k = runs_->join.Add();
  const bool first = k == 0;
  sentAny_ = true;
  runEnds_.push_back(end);
  asio::post(relay_.workers().executor(),
             [padded = std::move(padded), first, k, runs = runs_, loop = relay_.loop()]() mutable {
               std::optional<std::string> part;
               try {
                 part = writeRun(padded, padded.size(), first, runs->spent->Take());
               } catch (const std::bad_alloc&) {
                 // Left to the whole line's path, like a run that does not parse.
               }
               runs->spent->Give(std::move(padded));
               runs->join.Put(k, std::move(part));
               asio::post(loop, [runs = std::move(runs)] { runs->progressed.cancel(); });
             });
}

// Takes in the runs the workers have joined into the body since the last
// look; false once one of them failed.
bool ListStream::takeJoined() {
  if (!sentAny_) return true;
  const OrderedJoin::Frontier joined = runs_->join.Joined();
  if (joined.failed) return false;
  for (; joined_ < joined.parts; ++joined_) {
    joinedEnd_ = runEnds_.front();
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
  std::string& body = runs_->body;
  body.resize(cutBody_);
  if (rest == "[]") {
    body += ']';
  } else {
    body += ',';
    body.append(rest, 1);
  }
  body += '\n';
  return true;
}

void ListStream::runFailed() {
  if (cutAny_) {
    state_ = State::Rest;
  } else {
    letGo();
  }
}

void ListStream::letGo() {
  state_ = State::Off;
  // Runs in flight still join into the old body; they let it go when done.
  runs_ = std::make_shared<Runs>(relay_.loop(), relay_.runBuffers());
}

}  // namespace vorlo::veyra
