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

// The wrappers are plain functions, not coroutines: the args are encoded
// before they return, so the awaitable holds no reference to the caller's
// (often temporary) arguments.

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
  return ExecuteWithCwd("list", encodeArgs(args), {});
}

boost::asio::awaitable<Result<Response>> Client::Show(const ShowArgs& args) {
  return ExecuteWithCwd("show", encodeArgs(args), {});
}

boost::asio::awaitable<Result<Response>> Client::Ready(const ReadyArgs& args) {
  return ExecuteWithCwd("ready", encodeArgs(args), {});
}

boost::asio::awaitable<Result<Response>> Client::Stats() {
  return ExecuteWithCwd("stats", "null", {});
}

boost::asio::awaitable<Result<Response>> Client::GetMutations(const GetMutationsArgs& args) {
  return ExecuteWithCwd("get_mutations", encodeArgs(args), {});
}

}  // namespace vorlo::rpc
