// Hostile WebSocket clients against the real HTTP server and hub in this
// process: malformed frames (each must close with the status RFC 6455
// gives), a stalled consumer among readers, connect/disconnect churn, and
// the Host and Origin rules on the API, the page and the upgrade. Clients
// are raw sockets on the test's threads, so every byte is ours to choose.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "rpc/unix_client.hpp"
#include "support/fake_daemon.hpp"
#include "support/raw_client.hpp"
#include "veyra/dashboard.hpp"
#include "veyra/http/listener.hpp"
#include "veyra/routes/register_routes.hpp"

namespace vorlo::veyra {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::RawConn;

// AddressSanitizer's quarantine holds freed memory back on purpose, so
// resident memory says nothing about leaks there (LeakSanitizer does).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryIsMeaningful = false;
#else
constexpr bool kMemoryIsMeaningful = true;
#endif
#else
constexpr bool kMemoryIsMeaningful = true;
#endif

// How much longer the soak runs (make soak sets VEYRA_SOAK=1; CI a fraction).
double soakScale() {
  const char* v = std::getenv("VEYRA_SOAK");
  return v ? std::atof(v) : 0.0;
}
int scaled(int normal, int soak) {
  double s = soakScale();
  return s > 0 ? std::max(normal, static_cast<int>(soak * s)) : normal;
}

// ---- frames ----

std::string frame(int opcode, std::string_view payload, bool fin = true, bool masked = true,
                  int rsv = 0) {
  std::string out;
  out.push_back(static_cast<char>((fin ? 0x80 : 0) | (rsv << 4) | opcode));
  const uint8_t maskBit = masked ? 0x80 : 0;
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(maskBit | payload.size()));
  } else if (payload.size() < 65536) {
    out.push_back(static_cast<char>(maskBit | 126));
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xff));
  } else {
    out.push_back(static_cast<char>(maskBit | 127));
    for (int i = 7; i >= 0; --i)
      out.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xff));
  }
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  if (masked) out.append(key, 4);
  for (size_t i = 0; i < payload.size(); ++i) {
    out.push_back(masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i]);
  }
  return out;
}

std::string closePayload(int code, std::string_view reason = "") {
  std::string p;
  p.push_back(static_cast<char>(code >> 8));
  p.push_back(static_cast<char>(code & 0xff));
  p.append(reason);
  return p;
}

struct Frame {
  int opcode = -1;
  bool fin = false;
  std::string payload;
};

std::optional<Frame> readFrame(RawConn& c) {
  auto head = c.ReadExactly(2);
  if (!head) return std::nullopt;
  Frame f;
  auto b0 = static_cast<uint8_t>((*head)[0]), b1 = static_cast<uint8_t>((*head)[1]);
  f.fin = (b0 & 0x80) != 0;
  f.opcode = b0 & 0x0f;
  uint64_t len = b1 & 0x7f;
  if (len >= 126) {
    auto ext = c.ReadExactly(len == 126 ? 2 : 8);
    if (!ext) return std::nullopt;
    len = 0;
    for (char ch : *ext) len = (len << 8) | static_cast<uint8_t>(ch);
  }
  auto body = c.ReadExactly(len);
  if (!body) return std::nullopt;
  f.payload = std::move(*body);
  return f;
}

// The status of the server's close frame, skipping data frames before it;
// -1 when the connection ended without one.
int closeStatus(RawConn& c) {
  for (;;) {
    auto f = readFrame(c);
    if (!f) return -1;
    if (f->opcode != 8) continue;
    if (f->payload.size() < 2) return 1005;
    return (static_cast<uint8_t>(f->payload[0]) << 8) | static_cast<uint8_t>(f->payload[1]);
  }
}

const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";

std::string upgradeRequest(std::string_view host, std::string_view extra = "") {
  return fmt::format(
      "GET /ws HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n{}\r\n",
      host, kKey, extra);
}

// ---- the server ----

// veyra's routes, live hub and listener on a thread of their own. The log
// keeps its lines for Errors() unless the test gives one of its own.
class LiveServer {
 public:
  explicit LiveServer(HubLimits limits = {}, std::optional<ConsoleLog> log = std::nullopt,
                      unsigned workers = WorkerPool::DefaultThreads(), ServerLimits server = {})
      : dashboard_(io_.get_executor(),
                   log ? std::move(*log)
                       : ConsoleLog{[this](std::string_view l) { note(out_, l); },
                                    [this](std::string_view l) { note(err_, l); }},
                   limits, workers) {
    auto routes = std::make_shared<RouteTable>();
    EXPECT_TRUE(RegisterRoutes(*routes, dashboard_));
    port = testsupport::FreePort();
    auto ok = StartServer(io_, "localhost", port, routes,
                          ServerOptions{.limits = server, .logError = dashboard_.log.err});
    EXPECT_TRUE(ok) << ok.error().message();
    asio::co_spawn(io_, dashboard_.hub.Run(), asio::detached);
    asio::co_spawn(io_, dashboard_.hub.RunPings(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LiveServer() {
    io_.stop();
    thread_.join();
  }

  // Queues the messages in order (waiting while the queue is full).
  void Broadcast(std::vector<std::string> messages) {
    auto send = [](BroadcastChannel& ch, std::vector<std::string> m) -> asio::awaitable<void> {
      for (auto& text : m) {
        co_await ch.async_send(boost::system::error_code{},
                               std::make_shared<const std::string>(std::move(text)),
                               asio::use_awaitable);
      }
    };
    asio::co_spawn(io_, send(dashboard_.hub.wsBroadcast, std::move(messages)), asio::use_future)
        .get();
  }
  WorkerPool& Workers() { return dashboard_.workers; }
  size_t Clients() {
    auto count = [this]() -> asio::awaitable<size_t> {
      co_return dashboard_.hub.wsClients().size();
    };
    return asio::co_spawn(io_, count(), asio::use_future).get();
  }
  // Connects and completes the handshake; nullptr (and a failure) if refused.
  std::unique_ptr<RawConn> Connect(std::chrono::milliseconds timeout = 5s) {
    auto c = std::make_unique<RawConn>(port, timeout);
    c->Send(upgradeRequest(fmt::format("localhost:{}", port)));
    auto head = c->ReadUntil("\r\n\r\n");
    EXPECT_TRUE(head && head->starts_with("HTTP/1.1 101")) << head.value_or("no answer");
    return head && head->starts_with("HTTP/1.1 101") ? std::move(c) : nullptr;
  }
  bool WaitForClients(size_t n, std::chrono::milliseconds timeout = 10s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (Clients() != n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  std::vector<std::string> Errors() {
    std::lock_guard lock(mu_);
    return err_;
  }
  // Sets daemonClient to a connection to `daemon` (for the API routes).
  void UseDaemon(const std::string& socketPath) {
    auto dial = [this](std::string path) -> asio::awaitable<void> {
      auto c = co_await rpc::DialUnix(co_await asio::this_coro::executor, path, 1s, {});
      if (c) dashboard_.daemonClient = std::move(*c);
    };
    asio::co_spawn(io_, dial(socketPath), asio::use_future).get();
  }
  void DropDaemon() {
    auto drop = [this]() -> asio::awaitable<void> {
      dashboard_.daemonClient.reset();
      co_return;
    };
    asio::co_spawn(io_, drop(), asio::use_future).get();
  }

  int port = 0;

 private:
  void note(std::vector<std::string>& to, std::string_view line) {
    std::lock_guard lock(mu_);
    to.emplace_back(line);
  }
  std::mutex mu_;
  std::vector<std::string> out_, err_;
  asio::io_context io_{1};
  Dashboard dashboard_;
  std::thread thread_;
};

// A client that reads every text frame on its own thread: kept in `got`, or,
// when `expect` is given, compared with the expected sequence as it comes
// (so that thousands of large messages need not be held).
struct Reader {
  explicit Reader(std::unique_ptr<RawConn> conn, const std::vector<std::string>* expect = nullptr)
      : c(std::move(conn)) {
    thread = std::thread([this, expect] {
      std::string message;  // the server may split a message into fragments
      while (auto f = readFrame(*c)) {
        if (f->opcode == 8) break;
        if (f->opcode != 1 && f->opcode != 0) continue;
        message += f->payload;
        if (!f->fin) continue;
        std::lock_guard lock(mu);
        if (expect) {
          if (count >= expect->size() || (*expect)[count] != message) mismatches++;
        } else {
          got.push_back(message);
        }
        message.clear();
        ++count;
      }
    });
  }
  ~Reader() {
    if (c) ::shutdown(c->fd(), SHUT_RDWR);
    thread.join();
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return count;
  }
  bool WaitFor(size_t n, std::chrono::milliseconds timeout = 20s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (Count() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  std::unique_ptr<RawConn> c;
  std::mutex mu;
  std::vector<std::string> got;
  size_t count = 0;
  size_t mismatches = 0;
  std::thread thread;
};

TEST(HostileWebSocket, MalformedFramesCloseWithTheirStatusWhileOthersKeepReceiving) {
  LiveServer hub({.maxQueued = 1024, .writeTimeout = 5s, .maxIncoming = 64 * 1024});
  auto bystander = std::make_unique<Reader>(hub.Connect());
  ASSERT_TRUE(bystander->c);

  struct Case {
    const char* name;
    std::string bytes;
    int status;
    int alsoAllowed = 0;  // where RFC 6455 leaves the choice of status open
  };
  const std::string big(70 * 1024, 'a');
  const std::vector<Case> cases = {
      {"unmasked client frame", frame(1, "hi", true, false), 1002},
      {"RSV1 without an extension", frame(1, "hi", true, true, 4), 1002},
      {"RSV2", frame(1, "hi", true, true, 2), 1002},
      {"RSV3", frame(1, "hi", true, true, 1), 1002},
      {"reserved data opcode 3", frame(3, "hi"), 1002},
      {"reserved data opcode 7", frame(7, "hi"), 1002},
      {"reserved control opcode 0xB", frame(0xB, "hi"), 1002},
      {"reserved control opcode 0xF", frame(0xF, ""), 1002},
      {"fragmented ping", frame(9, "p", false), 1002},
      {"fragmented close", frame(8, closePayload(1000), false), 1002},
      {"ping over 125 bytes", frame(9, std::string(126, 'p')), 1002},
      {"continuation without a start", frame(0, "orphan"), 1002},
      {"new message inside a fragmented one", frame(1, "one", false) + frame(1, "two"), 1002},
      {"invalid UTF-8 in text", frame(1, "ab\xff"), 1007},
      {"overlong UTF-8 in text", frame(1, "\xc0\xaf"), 1007},
      {"UTF-16 surrogate in text", frame(1, "\xed\xa0\x80"), 1007},
      {"invalid UTF-8 across fragments", frame(1, "\xe2\x82", false) + frame(0, "\x28"), 1007},
      {"text ending inside a character", frame(1, "ok", false) + frame(0, "\xe2\x82"), 1007},
      {"close code 1005", frame(8, closePayload(1005)), 1002},
      {"close code 1006", frame(8, closePayload(1006)), 1002},
      {"close code 999", frame(8, closePayload(999)), 1002},
      {"close code 1004", frame(8, closePayload(1004)), 1002},
      {"close code 1016 (reserved)", frame(8, closePayload(1016)), 1002},
      {"close code 2999 (reserved)", frame(8, closePayload(2999)), 1002},
      {"close with a one-byte body", frame(8, std::string(1, '\x03')), 1002},
      {"close reason not UTF-8", frame(8, closePayload(1000, "\xff")), 1007, 1002},
      {"message over 64 KiB", frame(1, big), 1009},
      {"fragments over 64 KiB",
       frame(2, big.substr(0, 40000), false) + frame(0, big.substr(0, 40000)), 1009},
      {"64-bit length with the top bit set",
       std::string("\x82\xff\x80\x00\x00\x00\x00\x00\x00\x01\x12\x34\x56\x78", 14), 1002, 1009},
  };
  int seq = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = hub.Connect();
    ASSERT_TRUE(c);
    c->Send(tc.bytes);
    int status = closeStatus(*c);
    if (status != tc.alsoAllowed) {
      EXPECT_EQ(status, tc.status);
    }
    EXPECT_TRUE(c->WaitClosed()) << "connection left open";
    std::string msg = "after " + std::to_string(seq++);
    hub.Broadcast({msg});
    ASSERT_TRUE(bystander->WaitFor(static_cast<size_t>(seq))) << "bystander stopped receiving";
    std::lock_guard lock(bystander->mu);
    EXPECT_EQ(bystander->got.back(), msg);
  }
  std::printf("malformed frame cases: %zu, each followed by a broadcast\n", cases.size());
  EXPECT_TRUE(hub.WaitForClients(1));
  // A well-formed close is answered with the same code.
  auto c = hub.Connect();
  c->Send(frame(8, closePayload(4001, "bye")));
  EXPECT_EQ(closeStatus(*c), 4001);
}

TEST(HostileWebSocket, StalledConsumerIsDroppedWhileFiftyReadersGetEverythingInOrder) {
  const auto writeTimeout = 1s;
  LiveServer hub({.maxQueued = 1024, .writeTimeout = writeTimeout, .maxIncoming = 64 * 1024});
  const int broadcasts = scaled(1000, 10000);
  const pid_t self = ::getpid();
  const int fdsBefore = testsupport::CountFds(self);

  std::vector<std::string> messages;
  for (int i = 0; i < broadcasts; ++i) {
    std::string m = fmt::format("{{\"seq\":{:06d},\"pad\":\"", i);
    m.append(10 * 1024 - m.size() - 2, 'x');
    m += "\"}";
    messages.push_back(std::move(m));
  }
  std::vector<std::unique_ptr<Reader>> readers;
  for (int i = 0; i < 50; ++i) {
    readers.push_back(std::make_unique<Reader>(hub.Connect(), &messages));
    ASSERT_TRUE(readers.back()->c);
  }
  auto stalled = std::make_unique<RawConn>(hub.port);
  {
    int small = 4096;
    ::setsockopt(stalled->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    stalled->Send(upgradeRequest(fmt::format("localhost:{}", hub.port)));
    ASSERT_TRUE(stalled->ReadUntil("\r\n\r\n"));  // then it never reads again
  }
  ASSERT_TRUE(hub.WaitForClients(51));
  const long rssBefore = testsupport::RssKiB(self);

  // Sent in batches the readers catch up with, as the poller's batches
  // come: a reader more than a queue's worth behind would (rightly) be
  // dropped as well.
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::duration> dropped;
  constexpr size_t kBatch = 500;
  for (size_t sent = 0; sent < messages.size();) {
    size_t n = std::min(kBatch, messages.size() - sent);
    hub.Broadcast({messages.begin() + static_cast<long>(sent),
                   messages.begin() + static_cast<long>(sent + n)});
    sent += n;
    for (auto& r : readers) ASSERT_TRUE(r->WaitFor(sent, 60s)) << r->Count() << " of " << sent;
    if (!dropped && hub.Clients() == 50) dropped = std::chrono::steady_clock::now() - start;
  }
  // The stalled one goes one write deadline after its socket filled up.
  ASSERT_TRUE(hub.WaitForClients(50, writeTimeout + 10s));
  if (!dropped) dropped = std::chrono::steady_clock::now() - start;
  std::printf("%d broadcasts of 10 KiB to 50 readers; the stalled client dropped after %lld ms\n",
              broadcasts,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(*dropped).count()));
  const long rssAfter = testsupport::RssKiB(self);
  for (auto& r : readers) {
    std::lock_guard lock(r->mu);
    EXPECT_EQ(r->count, messages.size());
    EXPECT_EQ(r->mismatches, 0u) << "messages out of order or damaged";
  }
  auto errors = hub.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], StartsWith("Error writing to WebSocket client: "));

  // The messages are shared, not copied per session: 50 copies would be
  // 50 x 10 KiB per broadcast (500 MiB for 1,000).
  if (kMemoryIsMeaningful) {
    EXPECT_LT(rssAfter - rssBefore, 64 * 1024)
        << "resident memory grew from " << rssBefore << " to " << rssAfter << " KiB";
  }
  std::printf("resident memory: %ld KiB before, %ld KiB after (test clients included)\n", rssBefore,
              rssAfter);

  readers.clear();
  stalled.reset();
  ASSERT_TRUE(hub.WaitForClients(0));
  int fdsAfter = -1;
  for (int i = 0; i < 100 && (fdsAfter = testsupport::CountFds(self)) > fdsBefore; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_LE(fdsAfter, fdsBefore);
}

TEST(HostileWebSocket, ConnectDisconnectCyclesDoNotGrowDescriptorsOrMemory) {
  LiveServer hub;
  const int cycles = scaled(500, 10000);
  const pid_t self = ::getpid();
  auto cycle = [&] {
    auto c = hub.Connect();
    if (!c) return false;
    // Alternate a polite close and a vanishing client.
    static int n = 0;
    if (++n % 2 == 0) {
      c->Send(frame(8, closePayload(1000)));
      closeStatus(*c);
    }
    return true;
  };
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(cycle());
  ASSERT_TRUE(hub.WaitForClients(0));
  const int fdsBefore = testsupport::CountFds(self);
  const long rssBefore = testsupport::RssKiB(self);
  for (int i = 0; i < cycles; ++i) ASSERT_TRUE(cycle()) << "cycle " << i;
  ASSERT_TRUE(hub.WaitForClients(0));
  int fdsAfter = -1;
  for (int i = 0; i < 100 && (fdsAfter = testsupport::CountFds(self)) > fdsBefore; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  const long rssAfter = testsupport::RssKiB(self);
  std::printf("%d connect/disconnect cycles: descriptors %d -> %d, resident %ld -> %ld KiB\n",
              cycles, fdsBefore, fdsAfter, rssBefore, rssAfter);
  EXPECT_LE(fdsAfter, fdsBefore);
  // Allocator noise only; a leak of a session per cycle would be far above.
  if (kMemoryIsMeaningful) {
    EXPECT_LT(rssAfter - rssBefore, 8 * 1024);
  }
}

TEST(HostileWebSocket, HostAndOriginMatrix) {
  LiveServer hub;
  testsupport::TempDir tmp;
  testsupport::FakeDaemon daemon(tmp.Join("d.sock"));
  daemon.SetFallback([](const std::string&) {
    return testsupport::FakeDaemon::Reply(
        R"({"success":true,"data":{"total_issues":1,"open_issues":1,"in_progress_issues":0,)"
        R"("closed_issues":0,"blocked_issues":0,"ready_issues":1,"epics_eligible_for_closure":0,)"
        R"("average_lead_time_hours":0}})");
  });
  hub.UseDaemon(daemon.path());
  const std::string port = std::to_string(hub.port);

  struct HostCase {
    std::string header;  // the Host line, or "" for none
    bool accepted;
  };
  const std::vector<HostCase> hosts = {
      {"Host: localhost\r\n", true},
      {"Host: localhost:" + port + "\r\n", true},
      {"Host: LOCALHOST:" + port + "\r\n", true},
      {"Host: 127.0.0.1:" + port + "\r\n", true},
      {"Host: 127.9.8.7\r\n", true},
      {"Host: [::1]:" + port + "\r\n", true},
      {"Host: evil.example.test\r\n", false},
      {"Host: 127.0.0.1.example.test:" + port + "\r\n", false},
      {"Host: localhost.example.test\r\n", false},
      {"Host: 10.0.0.1:" + port + "\r\n", false},
      {"Host: [::2]\r\n", false},
      {"Host: 0x7f.0.0.1\r\n", false},
      {"Host: 2130706433\r\n", false},
      {"", false},
  };
  int tried = 0;
  for (const auto& h : hosts) {
    for (const char* target : {"/api/stats", "/", "/static/css/styles.css", "/ws"}) {
      SCOPED_TRACE(h.header + " " + target);
      ++tried;
      RawConn c(hub.port);
      std::string request = std::string(target) == "/ws"
                                ? fmt::format(
                                      "GET /ws HTTP/1.1\r\n{}Upgrade: websocket\r\nConnection: "
                                      "Upgrade\r\nSec-WebSocket-Key: {}\r\nSec-WebSocket-Version: "
                                      "13\r\n\r\n",
                                      h.header, kKey)
                                : fmt::format("GET {} HTTP/1.1\r\n{}\r\n", target, h.header);
      c.Send(request);
      auto res = std::string(target) == "/ws" ? c.ReadUntil("\r\n\r\n") : c.ReadResponse();
      ASSERT_TRUE(res);
      int status = testsupport::StatusOf(*res);
      if (h.accepted) {
        EXPECT_EQ(status, std::string(target) == "/ws" ? 101 : 200);
      } else {
        EXPECT_TRUE(status == 403 || status == 400) << status;
        EXPECT_EQ(res->find("total_issues"), std::string::npos);
      }
    }
  }

  struct OriginCase {
    std::string origin;
    bool accepted;
  };
  const std::vector<OriginCase> origins = {
      {"", true},  // no Origin: not a browser page
      {"http://localhost:" + port, true},
      {"http://LocalHost:" + port, true},
      {"null", false},
      {"http://evil.example.test", false},
      {"http://localhost:" + port + ".evil.example.test", false},
      {"http://localhost.example.test:" + port, false},
      {"http://127.0.0.1.example.test:" + port, false},
      {"http://localhost:1", false},
      {"http://evil.example.test@localhost:" + port, true},  // user info is not the host
      {"file://", false},
  };
  for (const auto& o : origins) {
    SCOPED_TRACE("Origin: " + o.origin);
    ++tried;
    RawConn c(hub.port);
    c.Send(upgradeRequest("localhost:" + port,
                          o.origin.empty() ? "" : "Origin: " + o.origin + "\r\n"));
    auto head = c.ReadUntil("\r\n\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(testsupport::StatusOf(*head), o.accepted ? 101 : 403);
  }
  // A page elsewhere may send requests, but nothing lets its script read
  // the answers: no cross-origin grant on the API or the page.
  for (const char* target : {"/api/stats", "/"}) {
    RawConn c(hub.port);
    c.Send(testsupport::GetRequest(target, "Origin: http://evil.example.test\r\n"));
    auto res = c.ReadResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(testsupport::HeaderOf(*res, "Access-Control-Allow-Origin"), "");
  }
  std::printf("Host/Origin cases: %d\n", tried);
  hub.DropDaemon();
}

TEST(HostileWebSocket, HandshakeAnswersCarryNoServerHeader) {
  LiveServer hub;
  const std::string host = fmt::format("localhost:{}", hub.port);
  std::string oldVersion = upgradeRequest(host);
  oldVersion.replace(oldVersion.find("Version: 13"), 11, "Version: 12");
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"accepted", upgradeRequest(host), 101},
      {"accepted after 100-continue", upgradeRequest(host, "Expect: 100-continue\r\n"), 101},
      {"not an upgrade", fmt::format("GET /ws HTTP/1.1\r\nHost: {}\r\n\r\n", host), 400},
      {"unsupported version", oldVersion, 426},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    RawConn c(hub.port);
    c.Send(tc.request);
    std::string answer;
    if (tc.status == 101) {
      auto head = c.ReadUntil("Sec-WebSocket-Accept");
      auto rest = c.ReadUntil("\r\n\r\n");
      ASSERT_TRUE(head && rest);
      answer = *head + *rest;
    } else {
      auto res = c.ReadResponse();  // the body as long as Content-Length says
      ASSERT_TRUE(res);
      answer = *res;
    }
    EXPECT_THAT(answer, HasSubstr(fmt::format("HTTP/1.1 {} ", tc.status)));
    std::string lower = answer;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(lower.find("\r\nserver:"), std::string::npos) << answer;
    if (tc.status == 101) {
      // The upgraded connection works.
      ASSERT_TRUE(hub.WaitForClients(1));
      hub.Broadcast({"hello"});
      auto f = readFrame(c);
      ASSERT_TRUE(f);
      EXPECT_EQ(f->payload, "hello");
      c.Close();
      ASSERT_TRUE(hub.WaitForClients(0));
    }
  }
}

TEST(HostileWebSocket, FragmentedMessagesAreBoundedInFramesAndTime) {
  LiveServer hub({.frames = {.maxFragments = 100, .maxMessageTime = 400ms}});
  auto bystander = std::make_unique<Reader>(hub.Connect());
  ASSERT_TRUE(bystander->c);
  auto continuations = [](int n, std::string_view payload = "") {
    std::string out;
    for (int i = 0; i < n; ++i) out += frame(0, payload, false);
    return out;
  };
  struct Case {
    const char* name;
    std::string burst;  // sent at once
    int dribble;        // then one empty continuation every 100 ms, this many times
    int status;         // 0: the message is taken and the connection stays
  };
  const std::vector<Case> cases = {
      {"endless empty continuations", frame(1, "", false) + continuations(20000), 0, 1009},
      {"one frame too many", frame(1, "a", false) + continuations(100, "b"), 0, 1009},
      {"a message that takes too long", frame(1, "a", false), 10, 1008},
      {"within the bounds", frame(1, "a", false) + continuations(98, "b") + frame(0, "c"), 0, 0},
  };
  int seq = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = hub.Connect();
    ASSERT_TRUE(c);
    c->Send(tc.burst);
    for (int i = 0; i < tc.dribble; ++i) {
      std::this_thread::sleep_for(100ms);
      if (!c->Send(frame(0, "", false))) break;
    }
    if (tc.status == 0) {
      c->Send(frame(9, "still there?"));
      auto pong = readFrame(*c);
      ASSERT_TRUE(pong);
      EXPECT_EQ(pong->opcode, 0xA);
    } else {
      EXPECT_EQ(closeStatus(*c), tc.status);
      EXPECT_TRUE(c->WaitClosed()) << "connection left open";
    }
    std::string msg = "after " + std::to_string(seq++);
    hub.Broadcast({msg});
    ASSERT_TRUE(bystander->WaitFor(static_cast<size_t>(seq))) << "bystander stopped receiving";
  }
}

TEST(HostileWebSocket, AStalledReaderIsDroppedBeforeTheKernelHoldsMegabytesForIt) {
  constexpr size_t kBurst = 2 * 1024 * 1024;
  LiveServer hub({.maxQueued = 100000, .writeTimeout = 1s});
  // Default buffers on the client's side; it never reads.
  auto stalled = std::make_unique<RawConn>(hub.port);
  stalled->Send(upgradeRequest(fmt::format("localhost:{}", hub.port)));
  ASSERT_TRUE(stalled->ReadUntil("\r\n\r\n"));
  ASSERT_TRUE(hub.WaitForClients(1));
  // Less than the kernel buffers for one loopback connection when it sizes
  // the send buffer itself: without a cap no write would ever block.
  hub.Broadcast(std::vector<std::string>(kBurst / (64 * 1024), std::string(64 * 1024, 'x')));
  ASSERT_TRUE(hub.WaitForClients(0, 10s)) << "the stalled reader was never dropped";
  auto errors = hub.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("write timed out"));
  // What the kernel had taken for it arrives before the end of the stream.
  size_t held = stalled->ReadToEnd().size();
  std::printf("kernel buffers held %zu KiB of a %zu KiB burst for the stalled reader\n",
              held / 1024, kBurst / 1024);
  EXPECT_LT(held, kBurst);
}

// The console's reader stops reading (its pipe fills): serving goes on,
// the lines that did not fit are counted, and once the reader is back
// every line is accounted for, in order.
TEST(HostileWebSocket, AnUnreadConsoleNeverHoldsUpServing) {
  constexpr int kRefused = 2000;  // ~110 KiB of lines: more than a pipe holds
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  std::string console;
  {
    LiveServer hub({},
                   ConsoleLog::Open({.outFd = pipeFds[1], .errFd = pipeFds[1], .capacity = 64}));
    auto reader = std::make_unique<Reader>(hub.Connect());
    ASSERT_TRUE(reader->c);
    const std::string host = fmt::format("localhost:{}", hub.port);
    for (int i = 0; i < kRefused; ++i) {
      RawConn c(hub.port);
      c.Send(upgradeRequest(host, "Origin: http://evil.example.test\r\n"));
      auto head = c.ReadUntil("\r\n\r\n");
      ASSERT_TRUE(head) << "refusal " << i << " not answered";
      ASSERT_EQ(testsupport::StatusOf(*head), 403);
    }
    RawConn page(hub.port);
    page.Send(testsupport::GetRequest("/"));
    auto res = page.ReadResponse();
    ASSERT_TRUE(res) << "the page was not served";
    EXPECT_EQ(testsupport::StatusOf(*res), 200);
    hub.Broadcast({"still live"});
    ASSERT_TRUE(reader->WaitFor(1));

    // The reader comes back.
    const std::string_view kNoteEnd = " log lines dropped\n";
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!console.ends_with(kNoteEnd) && std::chrono::steady_clock::now() < until) {
      char buf[4096];
      ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
      if (n > 0) {
        console.append(buf, static_cast<size_t>(n));
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    ASSERT_TRUE(console.ends_with(kNoteEnd)) << console.substr(console.size() - 200);
  }  // the server's last lines go to the pipe, which now has room
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  std::vector<std::string> lines;
  for (size_t at = 0; at < console.size();) {
    size_t eol = console.find('\n', at);
    lines.push_back(console.substr(at, eol - at));
    at = eol + 1;
  }
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "WebSocket client connected (total: 1)");
  ASSERT_THAT(lines.back(), StartsWith("… "));
  // A writer that falls behind for a moment before the pipe fills drops and
  // reports too, so notes may come in between: every drop is in some note.
  long dropped = 0;
  long refusals = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].starts_with("… ")) {
      EXPECT_THAT(lines[i], EndsWith(" log lines dropped")) << i;
      dropped += std::atol(lines[i].c_str() + std::string_view("… ").size());
      continue;
    }
    EXPECT_EQ(lines[i], "Error upgrading to WebSocket: request origin not allowed") << i;
    ++refusals;
  }
  std::printf("%d refusals: %ld lines written, %ld dropped and counted\n", kRefused, refusals,
              dropped);
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(refusals + dropped, kRefused);
}

// A long reply that fails half-way leaves the loop free while the runs it
// sent off are still waiting for a worker: the failure is answered and a
// browser's ping gets its pong with the only worker held up. (The stream's
// runs own what they write into; nothing on the loop waits for them.)
TEST(HostileWs, PingIsAnsweredWhileAFailedLongReplysRunsAreInFlight) {
  testsupport::TempDir tmp;
  testsupport::FakeDaemon daemon(tmp.Join("d.sock"));
  // Sixteen issues of about 6.25 MB (100 MB in all), so that each is a run
  // of its own and reading never waits for the held-up worker; the daemon
  // sends the first half and hangs up.
  const std::string text(6'250'000, 'x');
  std::string half = R"({"success":true,"data":[)";
  for (int i = 0; i < 8; ++i) {
    if (i) half += ',';
    half += R"({"id":"vx-)" + std::to_string(i) + R"(","title":"t","description":")" + text +
            R"(","status":"open","priority":2,"issue_type":"task"})";
  }
  half += ',';
  daemon.Push({testsupport::FakeDaemon::Write(half), testsupport::FakeDaemon::HangUp()});

  LiveServer server({}, std::nullopt, 1);
  server.UseDaemon(daemon.path());
  auto ws = server.Connect();
  ASSERT_TRUE(ws);
  ASSERT_TRUE(server.WaitForClients(1));

  std::latch gate(1);
  asio::post(server.Workers().executor(), [&gate] { gate.wait(); });
  // Opened whichever way the test ends, so that the server can stop.
  struct Opener {
    std::latch& gate;
    ~Opener() { gate.count_down(); }
  } opener{gate};

  RawConn api(server.port);
  api.Send(fmt::format("GET /api/issues HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", server.port));
  auto head = api.ReadUntil("\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(testsupport::StatusOf(*head), 500);

  ASSERT_TRUE(ws->Send(frame(0x9, "still there?")));
  auto pong = readFrame(*ws);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 0xA);
  EXPECT_EQ(pong->payload, "still there?");
}

// Idle WebSockets cannot take every connection from HTTP: they count
// against the limit with a cap of their own below it (7 of 8 here), and
// when the table is full a waiting head is closed to let a new client in;
// the WebSocket clients are left alone.
TEST(HostileWs, IdleWebSocketsAndPartialHeadsLeaveRoomForHttp) {
  testsupport::TempDir tmp;
  testsupport::FakeDaemon daemon(tmp.Join("d.sock"));
  LiveServer server({}, std::nullopt, 2, ServerLimits{.maxConnections = 8});
  server.UseDaemon(daemon.path());
  std::vector<std::unique_ptr<RawConn>> sockets;
  for (int i = 0; i < 7; ++i) {
    sockets.push_back(server.Connect());
    ASSERT_TRUE(sockets.back()) << i;
  }
  ASSERT_TRUE(server.WaitForClients(7));
  RawConn refused(server.port);
  ASSERT_TRUE(refused.Send(upgradeRequest(fmt::format("localhost:{}", server.port))));
  auto res = refused.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(testsupport::StatusOf(*res), 503);
  EXPECT_EQ(testsupport::BodyOf(*res), "503 Service Unavailable: too many WebSocket clients\n");

  std::vector<std::unique_ptr<RawConn>> heads;
  for (int i = 0; i < 6; ++i) {
    heads.push_back(std::make_unique<RawConn>(server.port));
    ASSERT_TRUE(heads.back()->Send("GET /api/stats HTTP/1.1\r\nHo"));
  }
  for (int round = 0; round < 3; ++round) {
    RawConn stats(server.port);
    ASSERT_TRUE(stats.Send(
        fmt::format("GET /api/stats HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", server.port)));
    auto answer = stats.ReadResponse();
    ASSERT_TRUE(answer) << "round " << round;
    EXPECT_EQ(testsupport::StatusOf(*answer), 200);
  }
  EXPECT_TRUE(heads.front()->WaitClosed()) << "the slowest head was kept";
  EXPECT_EQ(server.Clients(), 7u);
  ASSERT_TRUE(sockets.back()->Send(frame(0x9, "here")));
  auto pong = readFrame(*sockets.back());
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 0xA);
}

// The server pings every session; one that answers stays, one that sends
// nothing is closed after two unanswered pings.
TEST(HostileWs, SilentWebSocketsAreClosedAfterTwoPings) {
  LiveServer server(HubLimits{.pingEvery = 50ms});
  auto silent = server.Connect();
  auto answering = server.Connect();
  ASSERT_TRUE(silent && answering);
  for (int i = 0; i < 4; ++i) {
    auto ping = readFrame(*answering);
    ASSERT_TRUE(ping) << i;
    ASSERT_EQ(ping->opcode, 0x9) << i;
    ASSERT_TRUE(answering->Send(frame(0xA, ping->payload)));
  }
  int pings = 0;
  while (auto f = readFrame(*silent)) {
    if (f->opcode == 0x9) ++pings;
  }
  EXPECT_EQ(pings, 2);
  EXPECT_TRUE(silent->WaitClosed());
  ASSERT_TRUE(server.WaitForClients(1));
  ASSERT_TRUE(answering->Send(frame(0x9, "still")));
  for (;;) {
    auto f = readFrame(*answering);
    ASSERT_TRUE(f);
    if (f->opcode == 0xA) break;
  }
}

}  // namespace
}  // namespace vorlo::veyra
