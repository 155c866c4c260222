// Replies large enough to leave the event loop: the daemon client parses
// them on a worker thread and /api/issues writes long lists on another; the
// results must be the same as on the loop.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>

#include "rpc/unix_client.hpp"
#include "support/fake_daemon.hpp"
#include "support/process.hpp"
#include "support/run_coroutine.hpp"
#include "veyra/routes/api_handlers.hpp"

namespace vorlo::veyra {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testsupport::FakeDaemon;

// {"success":true,"data":[...]} with `n` issues of about `size` bytes each.
std::string listReply(int n, size_t size) {
  std::string reply = R"({"success":true,"data":[)";
  const std::string text(size, 'x');
  for (int i = 0; i < n; ++i) {
    if (i) reply += ',';
    reply += R"({"id":"vx-)" + std::to_string(i) + R"(","title":"<)" + std::to_string(i) +
             R"(>","description":")" + text +
             R"(","status":"open","priority":2,"issue_type":"task","dependency_count":0,)"
             R"("created_at":"2025-01-15T10:30:00.5+01:00","updated_at":"2025-01-15T10:30:00Z"})";
  }
  return reply + "]}";
}

class LargeReply : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> task) {
    return testsupport::RunCoroutine(io_, std::move(task));
  }

  // One /api/issues request through `client`.
  HttpResponse issues(rpc::Client& client) {
    static const HttpRequest req;
    static const RequestTarget target{
        .authority = "", .rawPath = "/api/issues", .path = "/api/issues", .rawQuery = ""};
    static const RouteRequest routed{req, target};
    return run(handleAPIIssues(&client, routed));
  }

  testsupport::TempDir tmp_;
  FakeDaemon daemon_{tmp_.Join("d.sock")};
  asio::io_context io_;
};

TEST_F(LargeReply, IssueListsMatchWhateverThreadRendersThem) {
  // Above the size the client parses aside and the count the API renders
  // aside, then a short list that stays on the loop.
  const std::string big = listReply(2500, 14000);
  ASSERT_GT(big.size(), size_t{32} << 20);
  daemon_.PushReply(big);
  const std::string small = listReply(3, 10);
  daemon_.PushReply(small);

  auto client = run(rpc::DialUnix(io_.get_executor(), daemon_.path(), 1s));
  ASSERT_TRUE(client) << client.error().message();
  for (const std::string* text : {&big, &small}) {
    const HttpResponse res = issues(**client);
    ASSERT_EQ(res.result_int(), 200) << res.body().substr(0, 200);
    // The same reply rendered right here, on this thread, from its own parse.
    const HttpResponse want = RenderIssueList(rpc::ParseResponse(*text), kFetchIssuesMessage);
    EXPECT_EQ(res.body().size(), want.body().size());
    EXPECT_TRUE(res.body() == want.body());
  }
}

TEST_F(LargeReply, BadLargeListKeepsTheDecodeMessage) {
  std::string big = listReply(2500, 14000);
  big.replace(big.rfind(R"("priority":2)"), 12, R"("priority":"2")");
  daemon_.PushReply(big);
  auto client = run(rpc::DialUnix(io_.get_executor(), daemon_.path(), 1s));
  ASSERT_TRUE(client) << client.error().message();
  const HttpResponse res = issues(**client);
  EXPECT_EQ(res.result_int(), 500);
  EXPECT_EQ(res.body(),
            "Error unmarshaling issues: cannot decode string into field \"priority\" of type "
            "integer\n");
}

}  // namespace
}  // namespace vorlo::veyra
