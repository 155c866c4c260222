/*
 * Keeps the counts and waiting lists that decide which sockets are closed for room. Slots and
 * Waiters register in their constructors and deregister in their destructors, so the bookkeeping
 * follows object lifetimes.
 */
#include "veyra/http/connection_table.hpp"

namespace vorlo::veyra {

ConnectionTable::Slot::~Slot() {
  // Null after a move, so a connection that changes hands is counted off once.
  if (!table_) return;
  --table_->open_;
  if (webSocket_) --table_->webSockets_;
}

bool ConnectionTable::Slot::CountAsWebSocket() {
  // Repeated calls count once; a slot without a table is never refused.
  if (!table_ || webSocket_) return true;
  if (table_->webSockets_ >= table_->maxWebSockets_) return false;
  ++table_->webSockets_;
  webSocket_ = true;
  return true;
}

IntrusiveList<ConnectionTable::Waiter>& ConnectionTable::listFor(Waiting what) {
  switch (what) {
    case Waiting::kFirstByte:
      return firstByte_;
    case Waiting::kNextRequest:
      return nextRequest_;
    case Waiting::kHead:
      break;
  }
  return heads_;
}

ConnectionTable::Waiter::Waiter(ConnectionTable& table, boost::asio::ip::tcp::socket& socket,
                                Waiting what, const Slot& slot)
    : list_(table.listFor(what)), socket_(socket), accepted_(slot.accepted_) {
  list_.PushBack(*this);
}

ConnectionTable::Waiter::~Waiter() { list_.Remove(*this); }

std::size_t ConnectionTable::Reclaim(std::size_t n) {
  std::size_t closed = 0;
  auto close = [&](Waiter& w) {
    // Unlinking here lets the loops below advance; the Waiter's destructor later finds nothing to
    // remove.
    w.list_.Remove(w);
    w.reclaimed_ = true;
    boost::system::error_code ignored;
    w.socket_.close(ignored);
    ++closed;
  };
  // Of those that never sent a byte, the newest first but not the one
  // accepted last; then the longest idle between requests; then the
  // slowest head.
  for (Waiter* w = firstByte_.back(); closed < n && w != nullptr;) {
    // Read before closing, since Remove clears the links. With accepts 3, 4 and 5 waiting and 5
    // the last, 4 goes first, then 3.
    Waiter* older = IntrusiveList<Waiter>::prev(*w);
    if (w->accepted_ != accepted_) close(*w);
    w = older;
  }
  while (closed < n && !nextRequest_.empty()) close(*nextRequest_.front());
  while (closed < n && !heads_.empty()) close(*heads_.front());
  return closed;
}

}  // namespace vorlo::veyra
