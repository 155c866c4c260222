/*
 * Holds back handlers that would build large bodies until the bytes already counted leave room.
 * Admit asks tryAdmit for a Turn and, when refused, parks a Waiter in the queue. Built swaps the
 * Turn's reserved estimate for the real size, and Stalled or the destructor gives the bytes back;
 * each of these ends in grantWaiting, which retries the queue. The counters are plain members, so
 * calls must come from one thread, and a Turn must not outlive its budget.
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

// Lives in the frame of the suspended Admit. Its timer never expires by itself, so only a cancel
// wakes it, and the destructor unlinks it if the frame is destroyed while still queued.
struct BodyBudget::Waiter : ListHook {
  BodyBudget& budget;
  const void* route;
  const void* group;
  std::function<bool()> clientGone;
  asio::steady_timer wake;
  std::optional<Turn> granted;
  bool dropped = false;

  Waiter(BodyBudget& b, const void* r, const void* g, std::function<bool()> gone,
         asio::any_io_executor ex)
      : budget(b),
        route(r),
        group(g),
        clientGone(std::move(gone)),
        wake(std::move(ex), asio::steady_timer::time_point::max()) {
    budget.waiters_.PushBack(*this);
    ++budget.groups_[group].waiting;
  }
  ~Waiter() { leave(); }
  // Out of the queue, granted or not.
  void leave() {
    if (!linked()) return;
    budget.waiters_.Remove(*this);
    budget.unhold(group, 0, true);
  }
};

// The source loses its budget pointer, so its destructor releases nothing and the bytes are given
// back once.
BodyBudget::Turn::Turn(Turn&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      route_(other.route_),
      group_(other.group_),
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
  budget_->unhold(group_, reserved_);
  reserved_ = 0;
  if (shared != nullptr) {
    shared_ = shared;
    sharedBytes_ = bytes;
    // Only the first turn to hold a shared body counts its bytes: three responses sharing 1 MiB
    // add 1 MiB, not 3.
    if (budget_->sharers_[shared]++ == 0) budget_->hold(group_, bytes);
  } else {
    budget_->hold(group_, bytes);
    reserved_ = bytes;
  }
  budget_->grantWaiting();
}

// Leaves nothing reserved or shared, so the release after a stall subtracts nothing a second time.
void BodyBudget::Turn::letGo() {
  BodyBudget& b = *budget_;
  b.unhold(group_, reserved_);
  reserved_ = 0;
  if (shared_ != nullptr) {
    auto it = b.sharers_.find(shared_);
    if (--it->second == 0) {
      b.unhold(group_, sharedBytes_);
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

void BodyBudget::hold(const void* group, std::size_t bytes) {
  held_ += bytes;
  groups_[group].held += bytes;
}

// `bytes` less held by `group`, or (`waited`) one waiter of it less.
void BodyBudget::unhold(const void* group, std::size_t bytes, bool waited) {
  held_ -= bytes;
  auto it = groups_.find(group);
  if (it == groups_.end()) return;
  it->second.held -= bytes;
  if (waited) --it->second.waiting;
  if (it->second.held == 0 && it->second.waiting == 0) groups_.erase(it);
}

bool BodyBudget::fitsGroupShare(const void* group, std::size_t estimate) const {
  auto it = groups_.find(group);
  const std::size_t groupHeld = it == groups_.end() ? 0 : it->second.held;
  // Nothing held by the group: its turn, as for a budget holding nothing.
  if (groupHeld == 0) return true;
  if (held_ + estimate > capacity_) return false;
  const std::size_t active = groups_.size() + (it == groups_.end() ? 1 : 0);
  // With a capacity of 128 MiB and two active groups, each may hold 64: a group holding 40 is
  // refused 30 more, though alone it would get them.
  return groupHeld + estimate <= capacity_ / active;
}

std::optional<BodyBudget::Turn> BodyBudget::tryAdmit(const void* route, const void* group) {
  RouteStats& stats = routes_[route];
  if (!stats.estimate) {
    if (stats.probing) return std::nullopt;
    stats.probing = true;
    // The probe reserves nothing, as its size is unknown; Built or release clears the flag for the
    // next request.
    return Turn(*this, route, group, 0, true);
  }
  const std::size_t estimate = *stats.estimate;
  if (estimate <= kSmallBody || fitsGroupShare(group, estimate)) {
    hold(group, estimate);
    return Turn(*this, route, group, estimate, false);
  }
  return std::nullopt;
}

void BodyBudget::release(Turn& turn) {
  turn.letGo();
  // Still set only if Built never ran; left so, the route would stay unmeasured and its later
  // requests would wait for good.
  if (turn.probe_) routes_[turn.route_].probing = false;
  grantWaiting();
}

void BodyBudget::grantWaiting() {
  for (Waiter* w = waiters_.front(); w != nullptr;) {
    // Taken first, because leave() unlinks w. A waiter that does not fit is passed over, so later
    // ones still get their try.
    Waiter* next = IntrusiveList<Waiter>::next(*w);
    if (w->clientGone && w->clientGone()) {
      w->dropped = true;
      w->leave();
      w->wake.cancel();
    } else if (auto turn = tryAdmit(w->route, w->group)) {
      // The turn's bytes are held before the waiter is counted out, so the group's entry survives
      // in between.
      w->granted.emplace(std::move(*turn));
      w->leave();
      w->wake.cancel();
    }
    w = next;
  }
}

asio::awaitable<std::optional<BodyBudget::Turn>> BodyBudget::Admit(const void* route,
                                                                   std::function<bool()> clientGone,
                                                                   const void* group) {
  // Routes known for large bodies queue behind those of their group already
  // waiting; small and not yet measured ones do not.
  auto stats = routes_.find(route);
  bool knownLarge = stats != routes_.end() && stats->second.estimate.value_or(0) > kSmallBody;
  auto mine = groups_.find(group);
  bool groupWaits = mine != groups_.end() && mine->second.waiting > 0;
  if (!groupWaits || !knownLarge) {
    if (auto turn = tryAdmit(route, group)) co_return std::move(turn);
  }
  Waiter waiter(*this, route, group, std::move(clientGone), co_await asio::this_coro::executor);
  while (!waiter.granted && !waiter.dropped) {
    co_await waiter.wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  // Empty when the waiter was dropped.
  co_return std::move(waiter.granted);
}

}  // namespace vorlo::veyra
