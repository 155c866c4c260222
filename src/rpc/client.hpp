// The client side of the tracker daemon's protocol: one long-lived
// connection on which exchanges (a request line and its reply line) are
// serialised in arrival order.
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
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "rpc/wire.hpp"

namespace vorlo::rpc {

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

  boost::asio::awaitable<Result<HealthResponse>> Health();
  boost::asio::awaitable<Result<Response>> List(const ListArgs& args);
  boost::asio::awaitable<Result<Response>> Show(const ShowArgs& args);
  boost::asio::awaitable<Result<Response>> Ready(const ReadyArgs& args);
  boost::asio::awaitable<Result<Response>> Stats();
  boost::asio::awaitable<Result<Response>> GetMutations(const GetMutationsArgs& args);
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
