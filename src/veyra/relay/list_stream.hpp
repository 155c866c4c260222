// The body of a long issue list written while the daemon's reply arrives:
// runs of complete issues are parsed and written on the worker pool as soon
// as they are in, and joined into the body there, in order, so that little
// is left to do once the last byte is and the loop only reads and hands
// out. Each run, once delivered, posts a wake-up back to the loop; when the
// workers fall behind, reading waits for those wake-ups (the loop serves
// everything else meanwhile). A stream that ends early (the reply failed,
// the client left) leaves its runs to finish on their own: they own what
// they write into, so nothing waits for them.
//
// Only the reply's usual shape is taken on, {"success":true,"data":[...]}
// with every issue one the fast walk writes; anything else (another shape,
// invalid JSON, an issue the fast walk hands to the decoders) makes the
// observer let go, and the whole line is parsed and rendered as before, so
// the bytes, the status and the error text are always those of that path.
//
// Issues already written are cut out of the line as it arrives, so a long
// list is not held twice. What is cut was valid and written by the fast
// walk, so the rest of the line fails where the whole line would have, and
// with the same words; a rest that is good but not for the fast walk is
// rendered the general way after what was written.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "rpc/client.hpp"
#include "veyra/relay/relay.hpp"

namespace vorlo::veyra {

// Issues are sent off in runs of about this many bytes: large enough that
// a parse costs little per issue, small enough to spread a long list over
// the workers while it arrives.
inline constexpr size_t kRunBytes = 256 * 1024;
// The room a long list's body is written in: the longest reply the client
// takes, address space only, so that the body never moves (and is never
// resident twice) while it grows.
inline constexpr size_t kBodyRoom = size_t{512} << 20;

class ListStream final : public rpc::ReplyObserver {
 public:
  // `relay` must outlive the stream.
  explicit ListStream(ListRelay& relay);
  ~ListStream() override;

  Cut Arrived(std::string_view received) override;
  boost::asio::awaitable<void> CaughtUp() override;
  boost::asio::awaitable<bool> Completed(std::string_view line) override;

  // The response body once Completed took the reply, made shareable (by
  // the relay) on the first call; every call returns the same bytes.
  std::shared_ptr<const std::string> SharedBody();

 private:
  // Rest: a run failed after some were cut; the line's rest is rendered
  // whole when it is complete.
  enum class State { Prefix, Elements, Rest, Off };
  struct Runs;
  void scan(std::string_view received);
  void reserveBody();
  void sendRun(std::string_view elements, size_t end);
  bool takeJoined();
  Cut cutWritten(size_t received);
  boost::asio::awaitable<void> progress();
  bool renderRest(std::string_view line);
  void runFailed();
  void letGo();

  ListRelay& relay_;
  State state_ = State::Prefix;
  size_t runStart_ = 0;  // first byte of the elements not yet sent off
  // Where each run sent off ends in the line, as it is now, from the first
  // run not yet joined on.
  std::deque<size_t> runEnds_;
  size_t joinedEnd_ = 0;  // where the elements not in the body begin
  size_t cutBody_ = 0;    // how much of the body was written from cut bytes
  bool cutAny_ = false;
  bool sentAny_ = false;  // a run went to the workers
  std::shared_ptr<const std::string> shared_;
  // The body and the runs' join, shared with the runs in flight.
  std::shared_ptr<Runs> runs_;
  size_t joined_ = 0;      // runs the join had taken in when last looked at
  size_t joinedSize_ = 0;  // the body's size after them
};

}  // namespace vorlo::veyra
