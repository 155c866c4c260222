// The body of a long issue list written while the daemon's reply arrives:
// runs of complete issues are parsed and written on worker threads as soon
// as they are in, so that little is left to do once the last byte is.
//
// Only the reply's usual shape is taken on, {"success":true,"data":[...]}
// with every issue one the fast walk writes; anything else (another shape,
// invalid JSON, an issue the fast walk hands to the decoders) makes the
// observer let go, and the whole line is parsed and rendered as before, so
// the bytes, the status and the error text are always those of that path.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/client.hpp"
#include "veyra/routes/relay_workers.hpp"

namespace vorlo::veyra {

class ListStream final : public rpc::ReplyObserver {
 public:
  // `workers` must outlive the stream.
  explicit ListStream(RelayWorkers& workers) : workers_(workers) {}
  ~ListStream() override;

  void Arrived(std::string_view received) override;
  boost::asio::awaitable<bool> Completed(std::string_view line) override;

  // The response body once Completed took the reply; moved out when
  // `take`, else copied (the reply is shared by several requests).
  std::string Body(bool take);

 private:
  enum class State { Prefix, Elements, Off };
  void send(std::string_view elements);
  bool collect(bool wait);
  bool assemble();
  void letGo();

  RelayWorkers& workers_;
  State state_ = State::Prefix;
  size_t runStart_ = 0;  // first byte of the elements not yet sent off
  std::vector<std::future<std::optional<std::string>>> runs_;
  size_t collected_ = 0;  // runs already in body_
  std::string body_;
};

}  // namespace vorlo::veyra
