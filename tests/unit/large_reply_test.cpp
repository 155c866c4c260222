// Replies large enough to leave the event loop: the daemon client parses
// them on a worker thread and /api/issues writes long lists on another; the
// results must be the same as on the loop.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "rpc/unix_client.hpp"
#include "support/fake_daemon.hpp"
#include "support/process.hpp"
#include "support/run_coroutine.hpp"
#include "veyra/http/responses.hpp"
#include "veyra/relay/list_stream.hpp"
#include "veyra/relay/relay.hpp"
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
    return run(handleAPIIssues(ApiContext{&client, relay_.get()}, routed));
  }

  asio::io_context io_;
  WorkerPool pool_{4};
  // Shared, as route registration makes it: bodies give themselves back.
  std::shared_ptr<ListRelay> relay_ = std::make_shared<ListRelay>(io_.get_executor(), pool_);

  testsupport::TempDir tmp_;
  FakeDaemon daemon_{tmp_.Join("d.sock")};
};

TEST_F(LargeReply, IssueListsMatchWhateverThreadRendersThem) {
  // Above the size the client parses aside and the count the API renders
  // aside, then a short list that stays on the loop.
  const std::string big = listReply(2500, 14000);
  ASSERT_GT(big.size(), size_t{32} << 20);
  daemon_.PushReply(big);
  const std::string small = listReply(3, 10);
  daemon_.PushReply(small);

  rpc::ClientOptions options;
  options.parseOn = pool_.executor();
  auto client = run(rpc::DialUnix(io_.get_executor(), daemon_.path(), 1s, options));
  ASSERT_TRUE(client) << client.error().message();
  for (const std::string* text : {&big, &small}) {
    const HttpResponse res = issues(**client);
    ASSERT_EQ(res.result_int(), 200) << res.body().bytes().substr(0, 200);
    // The same reply rendered right here, on this thread, from its own parse.
    const HttpResponse want = RenderIssueList(rpc::ParseResponse(*text), kFetchIssuesMessage);
    EXPECT_EQ(res.body().bytes().size(), want.body().size());
    EXPECT_TRUE(res.body().bytes() == want.body());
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
  EXPECT_EQ(res.body().bytes(),
            "Error unmarshaling issues: cannot decode string into field \"priority\" of type "
            "integer\n");
}

// The body of a long list, once every response that sent it is gone, is
// where the next long list is written; requests sharing an exchange send
// the same bytes.
TEST_F(LargeReply, ALongListsBodyIsWrittenAgainInPlace) {
  const std::string first = listReply(3000, 400);
  const std::string second = listReply(2000, 700);
  daemon_.PushReply(first);
  daemon_.PushReply(second);
  auto client = run(rpc::DialUnix(io_.get_executor(), daemon_.path(), 1s));
  ASSERT_TRUE(client) << client.error().message();

  const char* memory = nullptr;
  {
    HttpResponse res = issues(**client);
    ASSERT_EQ(res.result_int(), 200);
    ASSERT_TRUE(res.body().shared());
    memory = res.body().shared()->data();
    HttpResponse copy = res;  // as a second request sharing the exchange holds it
    EXPECT_EQ(copy.body().bytes().data(), memory);
  }
  const HttpResponse again = issues(**client);
  EXPECT_EQ(again.body().bytes().data(), memory);
  EXPECT_TRUE(again.body().bytes() ==
              RenderIssueList(rpc::ParseResponse(second), kFetchIssuesMessage).body());
}

// What the client does with a line arriving in pieces of `piece` bytes:
// shows the observer what it has, makes the cuts it asks for, and hands
// it the rest of the line.
struct Fed {
  bool taken;
  std::string kept;  // the line less the cuts
};
Fed feed(asio::io_context& io, ListStream& stream, const std::string& line, size_t piece,
         std::chrono::microseconds between = {}) {
  Fed fed{false, {}};
  size_t read = 0;
  while (read + piece < line.size()) {
    fed.kept.append(line, read, piece);
    read += piece;
    const auto cut = stream.Arrived(fed.kept);
    EXPECT_LE(cut.offset + cut.size, fed.kept.size());
    fed.kept.erase(cut.offset, cut.size);
    if (cut.behind) testsupport::RunCoroutine(io, stream.CaughtUp());
    if (between.count() > 0) std::this_thread::sleep_for(between);
  }
  fed.kept.append(line, read);
  fed.taken = testsupport::RunCoroutine(io, stream.Completed(fed.kept));
  return fed;
}

// /api/issues for a line the observer did not take: the client's parse and
// refusal, then the route's rendering.
HttpResponse clientRenders(const std::string& line) {
  auto parsed = rpc::ParseResponse(line);
  if (!parsed) {
    return RenderIssueList(Fail(parsed.error().wrap("failed to unmarshal response")),
                           kFetchIssuesMessage);
  }
  if (!parsed->success) {
    return RenderIssueList(Fail(Error("operation failed: " + parsed->error)), kFetchIssuesMessage);
  }
  return RenderIssueList(parsed, kFetchIssuesMessage);
}

// The list written while the reply arrives, in pieces of every size, is
// the whole-line rendering byte for byte; shapes it does not take on are
// let go, to be rendered whole.
TEST(ListStreamTest, WritesWhatTheWholeLineRenders) {
  asio::io_context io;
  WorkerPool pool{4};
  ListRelay workers{io.get_executor(), pool};
  const std::string issue =
      R"({"id":"a","title":"q\"]},{[\\","status":"open","priority":1,"issue_type":"bug",)"
      R"("created_at":"2025-01-15T10:30:00.5+01:00","updated_at":"2025-01-15T10:30:00Z",)"
      R"("x":{"deep":[1,{"y":"}"}]}})";
  struct Case {
    const char* name;
    std::string data;           // the value of "data"
    std::optional<bool> taken;  // unset: either, as long as it is right
  } cases[] = {
      {"one issue", "[" + issue + "]", true},
      {"many, spaced", "[ " + issue + " ,\n\t" + issue + " , " + issue + "\r\n]", true},
      {"empty", "[]", true},
      {"empty, spaced", "[ ]", true},
      {"null element", "[null," + issue + "]", true},
      {"long list",
       [] {
         std::string r = listReply(3000, 40);
         return r.substr(23, r.size() - 24);
       }(),
       true},
      // Issues whose nested values look like the joint between two issues:
      // a run may be cut there, and must then be let go.
      {"nested joints",
       [] {
         std::string r = listReply(3000, 40);
         r = r.substr(23, r.size() - 24);
         for (size_t at = 0; (at = r.find(R"(,"dependency_count")", at)) != std::string::npos;
              at += 40) {
           r.insert(at, R"(,"deps":[{"id":1},{"id":2}])");
         }
         return r;
       }(),
       std::nullopt},
      {"a key given twice", R"([{"id":"a","id":"b"}])", false},
      {"a wrong kind", R"([{"priority":"2"}])", false},
      {"invalid UTF-8", "[{\"title\":\"a\xff\"}]", false},
      {"a lone surrogate", R"([{"title":"\ud800"}])", false},
      {"a trailing comma", "[" + issue + ",]", false},
      {"an empty element", "[," + issue + "]", false},
      {"not closed", "[" + issue, false},
      {"bad JSON", "[" + issue + ",{\"id\":tru}]", false},
      // Around the parser's depth limit, counted over the whole reply.
      {"deep nesting", "[{\"x\":" + std::string(1021, '[') + std::string(1021, ']') + "}]", true},
      {"too deep", "[{\"x\":" + std::string(1022, '[') + std::string(1022, ']') + "}]", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The reply's own end is a bracket, or more keys that may change it.
    for (std::string tail : {"}", " } ", R"(,"data":null})", R"(,"error":"x"})"}) {
      SCOPED_TRACE(tail);
      const std::string line = R"({"success":true,"data":)" + tc.data + tail;
      const bool plainTail = tail == "}" || tail == " } ";
      const HttpResponse want = RenderIssueList(rpc::ParseResponse(line), kFetchIssuesMessage);
      for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, line.size()}) {
        ListStream stream(workers);
        const bool taken = feed(io, stream, line, piece).taken;
        if (!plainTail || tc.taken) {
          ASSERT_EQ(taken, plainTail && *tc.taken) << piece;
        }
        if (taken) {
          ASSERT_EQ(want.result_int(), 200) << piece;
          ASSERT_EQ(*stream.SharedBody(), want.body()) << piece;
        }
      }
    }
  }
  // Any other envelope is left to the whole line from its first bytes.
  for (std::string_view other : {R"({"data":[],"success":true})", R"({ "success":true,"data":[]})",
                                 R"({"success":true,"data":null})"}) {
    ListStream stream(workers);
    EXPECT_FALSE(testsupport::RunCoroutine(io, stream.Completed(other))) << other;
  }
}

// A long list is cut from the line as it is written; whatever the rest of
// the line turns out to be, the answer is what the whole line would give:
// the body the observer took, or the client's rendering of the line it
// kept, with the same status and text.
TEST(ListStreamTest, CutsLeaveTheAnswerOfTheWholeLine) {
  asio::io_context io;
  WorkerPool pool{4};
  ListRelay workers{io.get_executor(), pool};
  const std::string good = listReply(20000, 200);
  auto lastIssue = [&](std::string_view from, std::string_view to) {
    std::string r = good;
    r.replace(r.rfind(from), from.size(), to);
    return r;
  };
  auto withTail = [&](std::string_view tail) {
    return good.substr(0, good.size() - 1) + std::string(tail);
  };
  const std::string cases[] = {
      good,
      lastIssue(R"("priority":2)", R"("priority":"2")"),
      lastIssue(R"("priority":2)", R"("priority":2x)"),
      lastIssue(R"("status":"open")", "\"status\":\"op\xff\""),
      // Good, but not for the fast walk: rendered the general way after
      // the issues already written.
      lastIssue(R"("status":"open")", R"("status":"open","status":"closed")"),
      lastIssue(R"("status":"open")", R"("status":"open","x":{"a":[1,{"b":2}]})"),
      withTail(R"(,"data":null})"),
      withTail(R"(,"data":[]})"),
      withTail(R"(,"success":false,"error":"late"})"),
      withTail(R"(,"extra":1})"),
      good.substr(0, good.size() - 2),
  };
  for (const std::string& line : cases) {
    SCOPED_TRACE(line.substr(line.size() - 120));
    const HttpResponse want = clientRenders(line);
    ListStream stream(workers);
    Fed fed = feed(io, stream, line, 64 * 1024, std::chrono::microseconds(500));
    EXPECT_LT(fed.kept.size(), line.size() - (size_t{1} << 20));
    const HttpResponse got =
        fed.taken ? JsonResponse(*stream.SharedBody()) : clientRenders(fed.kept);
    EXPECT_EQ(got.result_int(), want.result_int());
    EXPECT_EQ(got.body().bytes().size(), want.body().size());
    EXPECT_TRUE(got.body().bytes() == want.body()) << got.body().bytes().substr(0, 200);
  }
}

// Runs pile up when the reply comes faster than the workers write it: the
// stream then asks for reading to wait, and lets it go on once half of
// them are in the body, which is then cut from the line.
TEST(ListStreamTest, ReadingWaitsWhileTheWorkersAreBehind) {
  asio::io_context io;
  WorkerPool pool{4};
  ListRelay workers{io.get_executor(), pool};
  const std::string line = listReply(40000, 200);
  // The workers held up until the whole line has been seen.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (unsigned k = 0; k < std::thread::hardware_concurrency(); ++k) {
    asio::post(pool.executor(), [released] { released.wait(); });
  }
  ListStream stream(workers);
  std::string kept = line.substr(0, line.size() - 1);
  const auto first = stream.Arrived(kept);
  EXPECT_TRUE(first.behind);
  ASSERT_EQ(first.size, 0u);
  release.set_value();
  testsupport::RunCoroutine(io, stream.CaughtUp());
  const auto next = stream.Arrived(kept);
  EXPECT_FALSE(next.behind);
  EXPECT_GT(next.size, kept.size() / 2);
  kept.erase(next.offset, next.size);
  kept += line.back();
  ASSERT_TRUE(testsupport::RunCoroutine(io, stream.Completed(kept)));
  EXPECT_TRUE(*stream.SharedBody() ==
              RenderIssueList(rpc::ParseResponse(line), kFetchIssuesMessage).body());
}

// A reply that turns out bad only in its last issue gets the whole line's
// status and text, however much of it was written before.
TEST_F(LargeReply, BadLastIssueOfAHundredThousandGivesTheWholeLinesError) {
  const std::string good = listReply(100000, 16);
  std::string wrongKind = good;
  wrongKind.replace(wrongKind.rfind(R"("priority":2)"), 12, R"("priority":"2")");
  std::string badByte = good;
  badByte.replace(badByte.rfind(R"("priority":2)"), 12, R"("priority":2x)");
  auto client = run(rpc::DialUnix(io_.get_executor(), daemon_.path(), 1s));
  ASSERT_TRUE(client) << client.error().message();
  struct Case {
    const std::string* reply;
    std::string body;
  } cases[] = {
      {&wrongKind,
       "Error unmarshaling issues: cannot decode string into field \"priority\" of type "
       "integer\n"},
      {&badByte, "Error fetching issues via RPC: failed to unmarshal response: invalid JSON: " +
                     std::string(simdjson::error_message(simdjson::NUMBER_ERROR)) + "\n"},
  };
  for (const auto& tc : cases) {
    daemon_.PushReply(*tc.reply);
    const HttpResponse res = issues(**client);
    EXPECT_EQ(res.result_int(), 500);
    EXPECT_EQ(res.body().bytes(), tc.body);
  }
  // And the good list, for contrast, is served.
  daemon_.PushReply(good);
  EXPECT_EQ(issues(**client).result_int(), 200);
}

}  // namespace
}  // namespace vorlo::veyra
