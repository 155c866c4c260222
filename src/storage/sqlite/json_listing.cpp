#include "storage/sqlite/json_listing.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "json/writer.hpp"
#include "types/codec.hpp"

namespace vorlo::storage::sqlite {

namespace {

// Issues per piece: a few hundred kilobytes of text, enough that handing a
// piece over costs little beside writing it.
constexpr size_t kPieceIssues = 400;
// Workers write at most this many pieces ahead of the reader, so that a
// slow reader does not have the whole text written out waiting for it.
constexpr size_t kAhead = 24;
constexpr size_t kMaxWorkers = 3;
// Worker threads of all listings together. Many listings at once (or many
// clients that never read theirs) share these; a listing that finds none
// free is written by its reader alone.
constexpr size_t kMaxWorkersInAll = 2 * kMaxWorkers;
// A worker this long ahead of a reader that takes nothing gives its place
// back: a reader that slow gains nothing from it.
constexpr auto kWorkerLinger = std::chrono::seconds(1);

std::atomic<size_t> workersInAll{0};

// Takes up to `want` places among the workers of all listings.
size_t takeWorkerPlaces(size_t want) {
  size_t used = workersInAll.load();
  for (;;) {
    const size_t got = std::min(want, kMaxWorkersInAll - std::min(used, kMaxWorkersInAll));
    if (got == 0) return 0;
    if (workersInAll.compare_exchange_weak(used, used + got)) return got;
  }
}
// Below this many pieces the reader writes them all itself.
constexpr size_t kWorkersFrom = 4;

size_t usableCores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

class IssueVector final : public IssueSource {
 public:
  explicit IssueVector(std::vector<types::Issue> issues) : issues_(std::move(issues)) {}
  size_t size() const override { return issues_.size(); }
  const types::Issue& Get(size_t k, types::Issue&) const override { return issues_[k]; }

 private:
  std::vector<types::Issue> issues_;
};

}  // namespace

JsonListing::JsonListing(std::vector<types::Issue> issues)
    : JsonListing(std::make_unique<IssueVector>(std::move(issues))) {}

JsonListing::JsonListing(std::unique_ptr<IssueSource> issues) : issues_(std::move(issues)) {
  pieces_ = std::max<size_t>(1, (issues_->size() + kPieceIssues - 1) / kPieceIssues);
  written_.resize(pieces_);
  done_.assign(pieces_, 0);
  if (pieces_ < kWorkersFrom) return;
  const size_t workers = takeWorkerPlaces(std::min({kMaxWorkers, usableCores() - 1, pieces_ - 1}));
  for (size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      work();
      workersInAll.fetch_sub(1);
    });
  }
}

JsonListing::~JsonListing() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& t : workers_) t.join();
}

bool JsonListing::claim(bool reader, size_t& piece) {
  if (claimed_ == pieces_ || stopping_) return false;
  if (!reader && claimed_ >= taken_ + kAhead) return false;
  piece = claimed_++;
  return true;
}

void JsonListing::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    size_t piece = 0;
    if (!changed_.wait_for(lock, kWorkerLinger, [&] {
          return stopping_ || claimed_ == pieces_ || claimed_ < taken_ + kAhead;
        })) {
      return;
    }
    if (!claim(false, piece)) {
      if (stopping_ || claimed_ == pieces_) return;
      continue;
    }
    lock.unlock();
    std::string text;
    write(piece, text);
    lock.lock();
    written_[piece] = std::move(text);
    done_[piece] = 1;
    changed_.notify_all();
  }
}

void JsonListing::write(size_t piece, std::string& out) const {
  const size_t count = issues_->size();
  const size_t from = piece * kPieceIssues;
  const size_t to = std::min(count, from + kPieceIssues);
  out.reserve((to - from) * 1024 + 2);
  json::Writer w(out);
  if (count == 0) {
    out += "[]";
    return;
  }
  thread_local types::Issue scratch;
  for (size_t k = from; k < to; ++k) {
    out += k == 0 ? '[' : ',';
    types::Encode(w, issues_->Get(k, scratch));
  }
  if (to == count) out += ']';
}

std::string_view JsonListing::Next() {
  std::unique_lock lock(mu_);
  if (taken_ == pieces_) return {};
  const size_t piece = taken_;
  size_t mine = 0;
  // The reader writes the piece it needs when no worker has claimed it,
  // and (with no workers) every piece.
  if (claimed_ == piece && claim(true, mine)) {
    lock.unlock();
    current_.clear();
    write(mine, current_);
    lock.lock();
  } else {
    changed_.wait(lock, [&] { return done_[piece] != 0; });
    current_ = std::move(written_[piece]);
    std::string().swap(written_[piece]);
  }
  ++taken_;
  lock.unlock();
  changed_.notify_all();
  return current_;
}

void JsonListing::AppendTo(std::string& out) {
  for (std::string_view piece; !(piece = Next()).empty();) out += piece;
}

}  // namespace vorlo::storage::sqlite
