// A blocking HTTP/1.1 client for tests: one request on a fresh loopback
// connection, its whole response back.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

#include <string>

namespace vorlo::testsupport {

using HttpReply = boost::beast::http::response<boost::beast::http::string_body>;

// Sends `method target` to 127.0.0.1:`port` with the Host `host` (POSTs
// carry a small form body). A failed read is a test failure and an empty
// response.
HttpReply HttpRequestOnce(int port, const std::string& target,
                          boost::beast::http::verb method = boost::beast::http::verb::get,
                          const std::string& host = "localhost");

}  // namespace vorlo::testsupport
