/*
 * Turns typed calls into an operation name plus args as JSON text and passes them to the virtual
 * exchange methods, which a concrete client implements. Health alone decodes the reply's data; the
 * other wrappers hand back the Response as it came.
 */
#include "rpc/client.hpp"

namespace vorlo::rpc {
namespace {

template <class Args>
std::string encodeArgs(const Args& args) {
  // The writer appends to this string by reference, so it must outlive the writer.
  std::string out;
  json::Writer w(out);
  Encode(w, args);
  return out;
}

}  // namespace

// Fallback for clients that override only ExecuteWithCwd: the options are dropped, so an observer
// sees nothing and the abandoned check is never asked.
boost::asio::awaitable<Result<Response>> Client::Exchange(std::string operation,
                                                          std::string argsJson, std::string cwd,
                                                          ExchangeOptions) {
  return ExecuteWithCwd(std::move(operation), std::move(argsJson), std::move(cwd));
}

// The wrappers are plain functions, not coroutines: the args are encoded
// before they return, so the awaitable holds no reference to the caller's
// (often temporary) arguments.

boost::asio::awaitable<Result<HealthResponse>> Client::Health() {
  auto resp = co_await ExecuteWithCwd("health", "null", {});
  if (!resp) co_return Fail(resp.error());
  HealthResponse health;
  // A successful reply can still lack data; dereferencing it unchecked would be undefined, so
  // absence is reported like a decoding failure.
  if (!resp->data) {
    co_return Fail(
        Error("unexpected end of JSON input").wrap("failed to unmarshal health response"));
  }
  if (auto ok = Decode(*resp->data, health); !ok) {
    co_return Fail(ok.error().wrap("failed to unmarshal health response"));
  }
  co_return health;
}

boost::asio::awaitable<Result<Response>> Client::List(const ListArgs& args,
                                                      ExchangeOptions options) {
  return Exchange("list", encodeArgs(args), {}, std::move(options));
}

boost::asio::awaitable<Result<Response>> Client::Show(const ShowArgs& args,
                                                      ExchangeOptions options) {
  return Exchange("show", encodeArgs(args), {}, std::move(options));
}

boost::asio::awaitable<Result<Response>> Client::Ready(const ReadyArgs& args,
                                                       ExchangeOptions options) {
  return Exchange("ready", encodeArgs(args), {}, std::move(options));
}

boost::asio::awaitable<Result<Response>> Client::Stats(ExchangeOptions options) {
  // With no args the text is constant, so in UnixClient unobserved Stats calls waiting together
  // match and share one exchange.
  return Exchange("stats", "null", {}, std::move(options));
}

boost::asio::awaitable<Result<Response>> Client::GetMutations(const GetMutationsArgs& args,
                                                              ExchangeOptions options) {
  return Exchange("get_mutations", encodeArgs(args), {}, std::move(options));
}

}  // namespace vorlo::rpc
