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
    : table_(table), socket_(socket), prev_(table.newest_) {
  (prev_ != nullptr ? prev_->next_ : table.oldest_) = this;
  table.newest_ = this;
  ++table.idle_;
}

ConnectionTable::Idle::~Idle() {
  if (!reclaimed_) table_.unlink(*this);
}

void ConnectionTable::unlink(Idle& entry) {
  (entry.prev_ != nullptr ? entry.prev_->next_ : oldest_) = entry.next_;
  (entry.next_ != nullptr ? entry.next_->prev_ : newest_) = entry.prev_;
  entry.prev_ = entry.next_ = nullptr;
  --idle_;
}

std::size_t ConnectionTable::ReclaimIdle(std::size_t n) {
  std::size_t closed = 0;
  for (; closed < n && oldest_ != nullptr; ++closed) {
    Idle& entry = *oldest_;
    unlink(entry);
    entry.reclaimed_ = true;
    boost::system::error_code ignored;
    entry.socket_.close(ignored);
  }
  return closed;
}

struct BodyBudget::Waiter {
  BodyBudget& budget;
  const void* route;
  asio::steady_timer wake;
  std::optional<Turn> granted;
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
  bool linked = false;

  Waiter(BodyBudget& b, const void* r, asio::any_io_executor ex)
      : budget(b), route(r), wake(std::move(ex), asio::steady_timer::time_point::max()) {
    prev = budget.lastWaiter_;
    (prev != nullptr ? prev->next : budget.firstWaiter_) = this;
    budget.lastWaiter_ = this;
    linked = true;
  }
  ~Waiter() { unlink(); }
  void unlink() {
    if (!linked) return;
    (prev != nullptr ? prev->next : budget.firstWaiter_) = next;
    (next != nullptr ? next->prev : budget.lastWaiter_) = prev;
    linked = false;
  }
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
  for (Waiter* w = firstWaiter_; w != nullptr;) {
    Waiter* next = w->next;
    if (auto turn = tryAdmit(w->route)) {
      w->granted.emplace(std::move(*turn));
      w->unlink();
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
  if (firstWaiter_ == nullptr || !knownLarge) {
    if (auto turn = tryAdmit(route)) co_return std::move(*turn);
  }
  Waiter waiter(*this, route, co_await asio::this_coro::executor);
  while (!waiter.granted) {
    co_await waiter.wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return std::move(*waiter.granted);
}

}  // namespace vorlo::veyra
