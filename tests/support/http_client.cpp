/*
 * Sends one HTTP request over a new loopback connection, blocks until the response is parsed and
 * closes the socket on return.
 */
#include "support/http_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace vorlo::testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

HttpReply HttpRequestOnce(int port, const std::string& target, http::verb method,
                          const std::string& host) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, host);
  if (method == http::verb::post) req.body() = "ignored=1";
  // Sets Content-Length from the body, so it must come after the body is filled in.
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  HttpReply res;
  beast::error_code ec;
  // The error_code form turns a failed read into a test failure; connect and write above throw
  // instead.
  http::read(socket, buffer, res, ec);
  EXPECT_FALSE(ec) << target << ": " << ec.message();
  return res;
}

}  // namespace vorlo::testsupport
