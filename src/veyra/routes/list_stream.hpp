// The body of a long issue list written while the daemon's reply arrives:
// runs of complete issues are parsed and written on worker threads as soon
// as they are in, and joined into the body there, in order, so that little
// is left to do once the last byte is and the loop only reads and hands
// out. When the workers fall behind, reading waits until they catch up.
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
#include <optional>
#include <string>
#include <string_view>

#include "rpc/client.hpp"
#include "veyra/routes/ordered_join.hpp"
#include "veyra/routes/relay_workers.hpp"

namespace vorlo::veyra {

class ListStream final : public rpc::ReplyObserver {
 public:
  // `workers` must outlive the stream.
  explicit ListStream(RelayWorkers& workers) : workers_(workers) {}
  ~ListStream() override;

  Cut Arrived(std::string_view received) override;
  boost::asio::awaitable<void> CaughtUp() override;
  boost::asio::awaitable<bool> Completed(std::string_view line) override;

  // The response body once Completed took the reply; moved out when
  // `take`, else copied (the reply is shared by several requests).
  std::string Body(bool take);

  // A response body once written: one a stream built for a long list is
  // kept for the next long list (see KeptBody), its pages left for the
  // kernel to take back if it runs short of memory. Any other body is left
  // to its owner. On the loop's thread.
  static void Recycle(RelayWorkers& workers, std::string&& body);

 private:
  // Rest: a run failed after some were cut; the line's rest is rendered
  // whole when it is complete.
  enum class State { Prefix, Elements, Rest, Off };
  void take(std::string_view received);
  void reserveBody();
  void send(std::string_view elements, size_t end);
  bool collect();
  Cut cut(size_t received);
  bool renderRest(std::string_view line);
  void stop();
  void letGo();

  RelayWorkers& workers_;
  State state_ = State::Prefix;
  size_t runStart_ = 0;  // first byte of the elements not yet sent off
  // Where each run sent off ends in the line, as it is now, from the first
  // run not yet joined on.
  std::deque<size_t> runEnds_;
  size_t collectedEnd_ = 0;  // where the elements not in body_ begin
  size_t cutBody_ = 0;       // how much of body_ was written from cut bytes
  bool cutAny_ = false;
  std::string body_;
  // The runs written on the workers, joined into body_ there.
  std::optional<OrderedJoin> join_;
  size_t joined_ = 0;  // runs the join had taken in when last looked at
  size_t joinedSize_ = 0;  // body_'s size after them
};

}  // namespace vorlo::veyra
