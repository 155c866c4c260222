#include "rpc/client.hpp"

namespace vorlo::rpc {
namespace {

template <class Args>
std::string encodeArgs(const Args& args) {
  std::string out;
  json::Writer w(out);
  Encode(w, args);
  return out;
}

}  // namespace

boost::asio::awaitable<Result<Response>> Client::Execute(std::string operation,
                                                         std::string argsJson) {
  co_return co_await ExecuteWithCwd(std::move(operation), std::move(argsJson), {});
}

boost::asio::awaitable<Result<HealthResponse>> Client::Health() {
  auto resp = co_await ExecuteWithCwd("health", "null", {});
  if (!resp) co_return Fail(resp.error());
  HealthResponse health;
  if (!resp->data) {
    co_return Fail(
        Error("unexpected end of JSON input").wrap("failed to unmarshal health response"));
  }
  if (auto ok = Decode(*resp->data, health); !ok) {
    co_return Fail(ok.error().wrap("failed to unmarshal health response"));
  }
  co_return health;
}

boost::asio::awaitable<Result<Response>> Client::List(const ListArgs& args) {
  co_return co_await ExecuteWithCwd("list", encodeArgs(args), {});
}

boost::asio::awaitable<Result<Response>> Client::Show(const ShowArgs& args) {
  co_return co_await ExecuteWithCwd("show", encodeArgs(args), {});
}

boost::asio::awaitable<Result<Response>> Client::Ready(const ReadyArgs& args) {
  co_return co_await ExecuteWithCwd("ready", encodeArgs(args), {});
}

boost::asio::awaitable<Result<Response>> Client::Stats() {
  co_return co_await ExecuteWithCwd("stats", "null", {});
}

boost::asio::awaitable<Result<Response>> Client::GetMutations(const GetMutationsArgs& args) {
  co_return co_await ExecuteWithCwd("get_mutations", encodeArgs(args), {});
}

}  // namespace vorlo::rpc
