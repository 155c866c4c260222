// The server side of the WebSocket handshake over a real loopback socket:
// the library's answer goes out whole but without its Server header, for
// the upgrade and for the upgrades it refuses.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include <memory>
#include <string>

#include "veyra/console/console_log.hpp"
#include "veyra/ws/handshake_socket.hpp"
#include "veyra/ws/hub.hpp"
#include "veyra/ws/session.hpp"

namespace vorlo::veyra {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

// The head the server writes for `req`, and whether Accept failed.
struct Answer {
  // Runs through the line break of the last header, without the blank line.
  std::string head;
  bool failed = false;
};

// Runs one handshake on a single thread. The client connects before the accept, which works
// because the listening socket queues the connection. The answer is read only after io.run()
// returns, so it must fit in the socket buffers.
Answer handshake(const HttpRequest& req) {
  asio::io_context io;
  ConsoleLog log{[](std::string_view) {}, [](std::string_view) {}};
  Hub hub(io.get_executor(), log);
  // Port 0 lets the system pick a free one, and the client asks the acceptor which it was.
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  auto session = std::make_shared<WsSession>(boost::beast::tcp_stream(acceptor.accept()), hub);
  Answer answer;
  // The coroutine refers to locals of this function; they outlive it because io.run() finishes
  // before the return.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto ec = co_await session->Accept(req);
        answer.failed = static_cast<bool>(ec);
        // Only the head is read here: closing the server's end ends it.
        session.reset();
      },
      asio::detached);
  io.run();
  std::string wire;
  boost::system::error_code ec;
  // Reads until the server's end closes. That end of file arrives as an error, so it goes into
  // `ec`, which is ignored, instead of being thrown.
  asio::read(client, asio::dynamic_buffer(wire), ec);
  // The + 2 keeps the last header's own line break, so a search for a full line ending in \r\n
  // also matches the last one. With no blank line found, npos + 2 wraps to 1 and the status check
  // fails.
  answer.head = wire.substr(0, wire.find("\r\n\r\n") + 2);
  return answer;
}

// A valid request that the refusal cases each spoil in one place. The expected
// Sec-WebSocket-Accept below is derived from this key, so the two change together.
HttpRequest upgrade() {
  HttpRequest req{http::verb::get, "/ws", 11};
  req.set(http::field::host, "localhost");
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(http::field::sec_websocket_version, "13");
  return req;
}

TEST(WsHandshake, AnswersWithoutTheLibrarysServerHeader) {
  struct Case {
    const char* name;
    HttpRequest req;
    std::string status;  // the status line
    std::string has;     // a header line the answer carries
  };
  HttpRequest noKey = upgrade();
  noKey.erase(http::field::sec_websocket_key);
  HttpRequest oldVersion = upgrade();
  oldVersion.set(http::field::sec_websocket_version, "8");
  HttpRequest plain = upgrade();
  plain.erase(http::field::upgrade);
  HttpRequest post = upgrade();
  post.method(http::verb::post);
  const Case cases[] = {
      {"upgrade", upgrade(), "HTTP/1.1 101 Switching Protocols",
       // RFC 6455's own example key and answer.
       "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"},
      {"no key", noKey, "HTTP/1.1 400 Bad Request", ""},
      {"another version", oldVersion, "HTTP/1.1 426 Upgrade Required",
       "Sec-WebSocket-Version: 13\r\n"},
      {"no Upgrade", plain, "HTTP/1.1 400 Bad Request", ""},
      {"not GET", post, "HTTP/1.1 400 Bad Request", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Answer a = handshake(tc.req);
    EXPECT_TRUE(a.head.starts_with(tc.status + "\r\n")) << a.head;
    // Only a 101 counts as success: for a refusal the answer must be sent and Accept must still
    // report an error.
    EXPECT_EQ(a.failed, tc.status.find(" 101 ") == std::string::npos) << a.head;
    EXPECT_EQ(a.head.find("Server:"), std::string::npos) << a.head;
    EXPECT_NE(a.head.find(tc.has), std::string::npos) << a.head;
  }
}

// The name matches in any case but only as a whole, so X-Server stays. Text after a final head is
// body and is kept, while a 100 Continue is followed by another head, which is filtered too. Input
// without a blank line comes back unchanged.
TEST(WsHandshake, WithoutServerFieldDropsOnlyThatField) {
  struct Case {
    std::string wire, want;
  } cases[] = {
      {"HTTP/1.1 101 X\r\nServer: lib\r\nUpgrade: websocket\r\n\r\n",
       "HTTP/1.1 101 X\r\nUpgrade: websocket\r\n\r\n"},
      {"HTTP/1.1 400 X\r\nSERVER: lib\r\nContent-Length: 9\r\n\r\nServer: x",
       "HTTP/1.1 400 X\r\nContent-Length: 9\r\n\r\nServer: x"},
      {"HTTP/1.1 200 X\r\nX-Server: keep\r\n\r\n", "HTTP/1.1 200 X\r\nX-Server: keep\r\n\r\n"},
      {"HTTP/1.1 100 Continue\r\nServer: a\r\n\r\nHTTP/1.1 101 X\r\nServer: b\r\n\r\n",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 101 X\r\n\r\n"},
      {"no head end", "no head end"},
  };
  for (const auto& tc : cases) EXPECT_EQ(WithoutServerField(tc.wire), tc.want) << tc.wire;
}

}  // namespace
}  // namespace vorlo::veyra
