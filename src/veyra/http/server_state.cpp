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

ConnectionTable::Idle::Idle(ConnectionTable& table, asio::ip::tcp::socket& socket)
    : table_(table), socket_(socket) {
  table.idle_.PushBack(*this);
}

ConnectionTable::Idle::~Idle() { table_.idle_.Remove(*this); }

std::size_t ConnectionTable::ReclaimIdle(std::size_t n) {
  std::size_t closed = 0;
  for (; closed < n && !idle_.empty(); ++closed) {
    Idle& entry = *idle_.front();
    idle_.Remove(entry);
    entry.reclaimed_ = true;
    boost::system::error_code ignored;
    entry.socket_.close(ignored);
  }
  return closed;
}

struct BodyBudget::Waiter : ListHook {
  BodyBudget& budget;
  const void* route;
  asio::steady_timer wake;
  std::optional<Turn> granted;

  Waiter(BodyBudget& b, const void* r, asio::any_io_executor ex)
      : budget(b), route(r), wake(std::move(ex), asio::steady_timer::time_point::max()) {
    budget.waiters_.PushBack(*this);
  }
  ~Waiter() { budget.waiters_.Remove(*this); }
};

BodyBudget::Turn::Turn(Turn&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      route_(other.route_),
      reserved_(other.reserved_),
      probe_(other.probe_) {}

BodyBudget::Turn::~Turn() {
  if (budget_ != nullptr) budget_->release(*this);
}

void BodyBudget::Turn::Built(std::size_t bytes) {
  RouteStats& stats = budget_->routes_[route_];
  stats.largest = std::max(stats.largest.value_or(0), bytes);
  if (probe_) {
    stats.probing = false;
    probe_ = false;
  }
  budget_->held_ = budget_->held_ - reserved_ + bytes;
  reserved_ = bytes;
  budget_->grantWaiting();
}

std::optional<BodyBudget::Turn> BodyBudget::tryAdmit(const void* route) {
  RouteStats& stats = routes_[route];
  if (!stats.largest) {
    if (stats.probing) return std::nullopt;
    stats.probing = true;
    return Turn(*this, route, 0, true);
  }
  const std::size_t estimate = *stats.largest;
  // Nothing held: even a body above the whole budget gets its turn.
  if (estimate <= kSmallBody || held_ == 0 || held_ + estimate <= capacity_) {
    held_ += estimate;
    return Turn(*this, route, estimate, false);
  }
  return std::nullopt;
}

void BodyBudget::release(Turn& turn) {
  held_ -= turn.reserved_;
  if (turn.probe_) routes_[turn.route_].probing = false;
  grantWaiting();
}

void BodyBudget::grantWaiting() {
  for (Waiter* w = waiters_.front(); w != nullptr;) {
    Waiter* next = IntrusiveList<Waiter>::next(*w);
    if (auto turn = tryAdmit(w->route)) {
      w->granted.emplace(std::move(*turn));
      waiters_.Remove(*w);
      w->wake.cancel();
    }
    w = next;
  }
}

asio::awaitable<BodyBudget::Turn> BodyBudget::Admit(const void* route) {
  // Routes known for large bodies queue behind those already waiting;
  // small and not yet measured ones do not.
  auto stats = routes_.find(route);
  bool knownLarge = stats != routes_.end() && stats->second.largest.value_or(0) > kSmallBody;
  if (waiters_.empty() || !knownLarge) {
    if (auto turn = tryAdmit(route)) co_return std::move(*turn);
  }
  Waiter waiter(*this, route, co_await asio::this_coro::executor);
  while (!waiter.granted) {
    co_await waiter.wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return std::move(*waiter.granted);
}

}  // namespace vorlo::veyra
