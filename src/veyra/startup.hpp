// veyra's start-up: settling the database and socket paths, the health gate
// in front of the daemon, then the tasks, the routes, the banner and the
// listener.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "rpc/client.hpp"
#include "veyra/dashboard.hpp"
#include "veyra/options.hpp"
#include "veyra/projects/project_set.hpp"

namespace boost::asio {
class io_context;
}

namespace vorlo::veyra {

// The default socket path for a database path (the database's directory,
// ".vorlo", then its base name with ".sock").
std::string getSocketPath(std::string_view dbPath);

// Connects to the daemon and requires it to report "healthy"; on success
// returns the connected client and prints the connection line. `program` is
// the invocation name shown in the advice. The error text is what main
// prints after "Error: ". `parseOn`: where the client parses long replies.
boost::asio::awaitable<Result<std::unique_ptr<rpc::Client>>> connectToDaemon(
    boost::asio::any_io_executor ex, std::string socketPath, std::string dbPath,
    std::string program, boost::asio::any_io_executor parseOn = {});

// Everything after option parsing, run on `io`: builds `dashboard`'s
// connection, starts its tasks and routes, prints the banner and listens.
// Returns the exit status of a failure (the message already written), or 0
// once the server is accepting, after which the listener keeps `io` busy.
boost::asio::awaitable<int> Start(boost::asio::io_context& io, Dashboard& dashboard,
                                  std::string program, Options options);

// The same for a dashboard of several workspaces (-projects), shared as
// Start shares one (projects/projects_start.hpp).
boost::asio::awaitable<int> StartSeveral(boost::asio::io_context& io, ProjectSet& set,
                                         Options options);

}  // namespace vorlo::veyra
