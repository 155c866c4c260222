// The client side of the tracker daemon's protocol: one long-lived
// connection on which exchanges (a request line and its reply line) are
// serialised in arrival order; a bulk exchange arrives there when the few
// bulk ones before it have left room (ExchangeOptions::bulk).
//
// Every operation is a coroutine on the caller's io_context and must be
// awaited on that context's thread. Errors come back as values with the
// daemon protocol's texts ("failed to read response: ...", "operation
// failed: ..."). Once the connection is lost every later exchange fails
// promptly; there is no reconnection.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "rpc/wire.hpp"

namespace vorlo::rpc {

// Sees a reply line while it arrives, so that work on a long reply can
// overlap its arrival.
class ReplyObserver {
 public:
  // Bytes of the line the observer is done with: the client removes them
  // from the line, which then reads as if they had never come.
  struct Cut {
    size_t offset = 0;
    size_t size = 0;
    // The observer is behind: CaughtUp is awaited before more is read.
    bool behind = false;
  };

  virtual ~ReplyObserver() = default;
  // Every byte of the reply line received so far (no line feed), less
  // what earlier calls cut. It only grows from call to call, but its
  // memory may move in between. The cut returned is made before more
  // bytes are read; it holds no line feed.
  virtual Cut Arrived(std::string_view received) = 0;
  // Returns once the observer is ready for more after it said it was
  // behind; the reply waits in the socket meanwhile.
  virtual boost::asio::awaitable<void> CaughtUp() { co_return; }
  // The whole line (less the cuts), which stays put until this is done.
  // True when the observer took the reply in full: the exchange then
  // succeeds with a Response whose `observed` is this observer, and the
  // line is not parsed. An observer that cut anything must take every
  // reply whose meaning depends on the bytes it cut.
  virtual boost::asio::awaitable<bool> Completed(std::string_view line) = 0;
};

struct ExchangeOptions {
  std::shared_ptr<ReplyObserver> observer;
  // True once the requester no longer wants the answer (its HTTP client
  // went away); asked just before the request is sent.
  std::function<bool()> abandoned;
  // A long read (a page of history): bulk exchanges take turns among
  // themselves before they queue for the connection, so that however many
  // are asked for at once, only a few stand ahead of any other exchange.
  bool bulk = false;
};

// The cause codes of exchanges that were never sent.
inline const std::error_code kTooManyWaiting =
    std::make_error_code(std::errc::resource_unavailable_try_again);
inline const std::error_code kAbandoned = std::make_error_code(std::errc::operation_canceled);

class Client {
 public:
  virtual ~Client() = default;

  virtual void SetDatabasePath(std::string dbPath) = 0;
  virtual const std::string& socketPath() const = 0;
  // Closes the connection; later exchanges fail. Closing twice is harmless.
  virtual void Close() = 0;

  // One exchange. `argsJson` is the encoded args ("null" for none); an
  // empty `cwd` means the current directory. A reply with success false
  // yields the error "operation failed: <error>".
  virtual boost::asio::awaitable<Result<Response>> ExecuteWithCwd(std::string operation,
                                                                  std::string argsJson,
                                                                  std::string cwd) = 0;
  // The same with options; a client that has no use for them (a test's
  // scripted one) just makes the exchange.
  //
  // The daemon client: identical exchanges (operation, args, cwd, and
  // whether observed) that wait for the connection at the same time share
  // the next one and its reply; one already sent is never shared. An
  // exchange every sharer of which has abandoned it is not sent
  // (kAbandoned), and beyond the client's bound of waiting exchanges a new
  // one fails at once (kTooManyWaiting).
  virtual boost::asio::awaitable<Result<Response>> Exchange(std::string operation,
                                                            std::string argsJson, std::string cwd,
                                                            ExchangeOptions options);

  boost::asio::awaitable<Result<HealthResponse>> Health();
  boost::asio::awaitable<Result<Response>> List(const ListArgs& args, ExchangeOptions options = {});
  boost::asio::awaitable<Result<Response>> Show(const ShowArgs& args, ExchangeOptions options = {});
  boost::asio::awaitable<Result<Response>> Ready(const ReadyArgs& args,
                                                 ExchangeOptions options = {});
  boost::asio::awaitable<Result<Response>> Stats(ExchangeOptions options = {});
  boost::asio::awaitable<Result<Response>> GetMutations(const GetMutationsArgs& args,
                                                        ExchangeOptions options = {});
};

// Connects to the daemon at `socketPath` and makes one health exchange.
// Never fails loudly: any failure yields nullptr (and a "Debug: ..." line on
// standard error when VX_DEBUG is set). A dial time-out of zero or less
// means 2 seconds. Clients made here have a 30-second exchange deadline.
boost::asio::awaitable<std::unique_ptr<Client>> TryConnectWithTimeout(
    boost::asio::any_io_executor ex, std::string socketPath, std::chrono::milliseconds dialTimeout);
boost::asio::awaitable<std::unique_ptr<Client>> TryConnect(boost::asio::any_io_executor ex,
                                                           std::string socketPath);

}  // namespace vorlo::rpc
