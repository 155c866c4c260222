// Range headers against the embedded files: whatever the header, the answer
// is 200, 206 or 416, and a single-range 206 carries exactly the bytes its
// Content-Range names.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/beast/http.hpp>

#include "veyra/routes/static_files.hpp"
#include "veyra/routes/web_files.hpp"

using namespace vorlo::veyra;
namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const WebTree tree = [] {
    auto t = WebTree::Sub(webFiles(), "web");
    if (!t) std::abort();
    return *t;
  }();
  static const std::string file = "static/css/styles.css";
  static const std::string body = std::string(tree.Find(file)->bytes);

  std::string header(reinterpret_cast<const char*>(data), size);
  // A header value cannot hold a line break or NUL.
  for (char& c : header) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  HttpRequest req{http::verb::get, "/" + file, 11};
  req.set(http::field::host, "localhost");
  req.set(http::field::range, header);
  static const RequestTarget target{.rawPath = "/" + file, .path = "/" + file};
  HttpResponse res = ServeStatic(tree, RouteRequest{req, target});

  switch (res.result()) {
    case http::status::ok:
      if (res.body() != body) std::abort();
      break;
    case http::status::range_not_satisfiable:
      break;
    case http::status::partial_content: {
      std::string_view cr = res[http::field::content_range];
      if (cr.empty()) break;  // multipart: parts carry their own ranges
      unsigned long long first = 0, last = 0, total = 0;
      if (std::sscanf(std::string(cr).c_str(), "bytes %llu-%llu/%llu", &first, &last, &total) != 3)
        std::abort();
      if (total != body.size() || first > last || last >= total) std::abort();
      if (res.body() != std::string_view(body).substr(first, last - first + 1)) std::abort();
      break;
    }
    default:
      std::abort();
  }
  return 0;
}
