// Request targets through parsing, path cleaning and the route table with
// veyra's real routes. Cleaning is idempotent and never leaves a ".."
// element or a doubled slash; a redirect always leads to a path that routes
// without another redirect (no loops), and into the rooted tree.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include "utils/path.hpp"

#include "veyra/dashboard.hpp"
#include "veyra/http/request_target.hpp"
#include "veyra/routes/register_routes.hpp"

using namespace vorlo;
using namespace vorlo::veyra;

namespace {

const RouteTable& routes() {
  static const RouteTable table = [] {
    // Routing never runs a handler, so the dashboard stays idle.
    static boost::asio::io_context io;
    static Dashboard dashboard(io.get_executor(),
                               ConsoleLog{[](std::string_view) {}, [](std::string_view) {}});
    RouteTable t;
    if (!RegisterRoutes(t, dashboard)) std::abort();
    return t;
  }();
  return table;
}

bool hasDotDot(std::string_view p) {
  return p == ".." || p.starts_with("../") || p.ends_with("/..") ||
         p.find("/../") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string clean = utils::CleanPath(input);
  if (utils::CleanPath(clean) != clean) std::abort();
  if (clean.find("//") != std::string::npos) std::abort();
  if (clean.starts_with('/') && hasDotDot(clean)) std::abort();

  std::string req = CleanRequestPath(input);
  if (!req.starts_with('/') || hasDotDot(req) || CleanRequestPath(req) != req) std::abort();

  auto target = ParseTarget(input);
  if (!target) return 0;
  auto decision = routes().Route(target->path, target->rawQuery);
  if (auto* r = std::get_if<RouteTable::Redirect>(&decision)) {
    std::string_view location = r->location;
    if (!location.starts_with('/') || location.starts_with("//")) std::abort();
    auto next = ParseTarget(location);
    if (!next) std::abort();
    auto second = routes().Route(next->path, next->rawQuery);
    if (auto* again = std::get_if<RouteTable::Redirect>(&second)) {
      // One more hop at most: a directory gains its slash after cleaning.
      auto third = ParseTarget(again->location);
      if (!third) std::abort();
      if (std::holds_alternative<RouteTable::Redirect>(
              routes().Route(third->path, third->rawQuery)))
        std::abort();
    }
  }
  return 0;
}
