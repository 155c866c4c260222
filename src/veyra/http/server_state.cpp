/*
 * Meters the memory of response bodies by handing out turns. Admit reserves a route's last body
 * size, or queues the request; Built swaps that reservation for the real size; Stalled or the
 * turn's end gives the bytes back. Each of these last three steps then runs grantWaiting, which is
 * what moves the queue on. The counters are plain fields, so all calls must come from the server's
 * one thread.
 */
#include "veyra/http/server_state.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace vorlo::veyra {

namespace asio = boost::asio;

namespace {
// Bodies of this size (static files, statistics, one issue) never wait.
constexpr std::size_t kSmallBody = 64 * 1024;
}  // namespace

struct BodyBudget::Waiter : ListHook {
  BodyBudget& budget;
  const void* route;
  std::function<bool()> clientGone;
  asio::steady_timer wake;
  std::optional<Turn> granted;
  bool dropped = false;

  // The timer is set to the end of time and serves as a signal: cancelling it wakes the coroutine.
  Waiter(BodyBudget& b, const void* r, std::function<bool()> gone, asio::any_io_executor ex)
      : budget(b),
        route(r),
        clientGone(std::move(gone)),
        wake(std::move(ex), asio::steady_timer::time_point::max()) {
    budget.waiters_.PushBack(*this);
  }
  // Also unlinks a waiter whose coroutine is destroyed while queued. After a grant or drop it is
  // already unlinked, so Remove must accept that.
  ~Waiter() { budget.waiters_.Remove(*this); }
};

// Clearing the source's budget pointer leaves one owner, so the bytes are released once.
BodyBudget::Turn::Turn(Turn&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      route_(other.route_),
      reserved_(other.reserved_),
      probe_(other.probe_),
      shared_(std::exchange(other.shared_, nullptr)),
      sharedBytes_(other.sharedBytes_) {}

BodyBudget::Turn::~Turn() {
  if (budget_ != nullptr) budget_->release(*this);
}

bool BodyBudget::Turn::countsLarge() const {
  return (shared_ != nullptr ? sharedBytes_ : reserved_) > kSmallBody;
}

void BodyBudget::Turn::Built(std::size_t bytes, const void* shared) {
  RouteStats& stats = budget_->routes_[route_];
  stats.estimate = bytes;
  if (probe_) {
    stats.probing = false;
    probe_ = false;
  }
  // The estimate goes before the real size comes in: with 10 MiB reserved and 3 MiB built, held_
  // falls by 7 MiB. For a shared body, only the first turn adds its bytes.
  budget_->held_ -= reserved_;
  reserved_ = 0;
  if (shared != nullptr) {
    shared_ = shared;
    sharedBytes_ = bytes;
    if (budget_->sharers_[shared]++ == 0) budget_->held_ += bytes;
  } else {
    budget_->held_ += bytes;
    reserved_ = bytes;
  }
  budget_->grantWaiting();
}

// Zeroes what it gives back, so a turn that stalled and later ends is not subtracted twice.
void BodyBudget::Turn::letGo() {
  BodyBudget& b = *budget_;
  b.held_ -= reserved_;
  reserved_ = 0;
  if (shared_ != nullptr) {
    auto it = b.sharers_.find(shared_);
    if (--it->second == 0) {
      b.held_ -= sharedBytes_;
      b.sharers_.erase(it);
    }
    shared_ = nullptr;
  }
}

void BodyBudget::Turn::Stalled() {
  if (budget_ == nullptr) return;
  letGo();
  budget_->grantWaiting();
}

std::optional<BodyBudget::Turn> BodyBudget::tryAdmit(const void* route) {
  RouteStats& stats = routes_[route];
  if (!stats.estimate) {
    if (stats.probing) return std::nullopt;
    stats.probing = true;
    return Turn(*this, route, 0, true);
  }
  const std::size_t estimate = *stats.estimate;
  // Nothing held: even a body above the whole budget gets its turn.
  if (estimate <= kSmallBody || held_ == 0 || held_ + estimate <= capacity_) {
    held_ += estimate;
    return Turn(*this, route, estimate, false);
  }
  return std::nullopt;
}

void BodyBudget::release(Turn& turn) {
  turn.letGo();
  // A probe that ended before Built left the size unknown; the next request of the route may now
  // measure it.
  if (turn.probe_) routes_[turn.route_].probing = false;
  grantWaiting();
}

void BodyBudget::grantWaiting() {
  for (Waiter* w = waiters_.front(); w != nullptr;) {
    // Read before the waiter may be unlinked. A waiter that does not fit stays queued without
    // stopping the smaller ones behind it.
    Waiter* next = IntrusiveList<Waiter>::next(*w);
    if (w->clientGone && w->clientGone()) {
      w->dropped = true;
      waiters_.Remove(*w);
      w->wake.cancel();
    } else if (auto turn = tryAdmit(w->route)) {
      w->granted.emplace(std::move(*turn));
      waiters_.Remove(*w);
      w->wake.cancel();
    }
    w = next;
  }
}

asio::awaitable<std::optional<BodyBudget::Turn>> BodyBudget::Admit(
    const void* route, std::function<bool()> clientGone) {
  // Routes known for large bodies queue behind those already waiting;
  // small and not yet measured ones do not.
  auto stats = routes_.find(route);
  bool knownLarge = stats != routes_.end() && stats->second.estimate.value_or(0) > kSmallBody;
  if (waiters_.empty() || !knownLarge) {
    if (auto turn = tryAdmit(route)) co_return std::move(turn);
  }
  // tryAdmit refuses only while another turn is probing or holds bytes, so a later pass over the
  // queue will follow.
  Waiter waiter(*this, route, std::move(clientGone), co_await asio::this_coro::executor);
  // The flags decide, not the timer's result. A dropped waiter has no grant, so the caller gets
  // nullopt.
  while (!waiter.granted && !waiter.dropped) {
    co_await waiter.wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return std::move(waiter.granted);
}

}  // namespace vorlo::veyra
