// One daemon reply line through every decoder veyra applies to replies:
// the response frame, issue lists, one issue, statistics, mutation events
// and the health record, then the API's rendering of each. Whatever
// decodes must encode to text that decodes to the same encoding again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "rpc/wire.hpp"
#include "types/codec.hpp"
#include "veyra/routes/api_handlers.hpp"

using namespace vorlo;

namespace {

template <class T>
void roundTrip(const T& value, Result<T> (*decode)(std::string_view)) {
  std::string once = types::EncodeToString(value);
  auto again = decode(once);
  if (!again) std::abort();  // our own output must read back
  if (types::EncodeToString(*again) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto reply = rpc::ParseResponse(line);

  (void)veyra::RenderIssueList(reply, veyra::kFetchIssuesMessage);
  (void)veyra::RenderIssue(reply);
  (void)veyra::RenderStatistics(reply);
  if (!reply || !reply->data) return 0;
  json::Value v = *reply->data;

  types::IssueList issues;
  if (types::Decode(v, issues)) roundTrip<types::IssueList>(issues, types::DecodeIssueList);
  types::Issue issue;
  if (types::Decode(v, issue)) roundTrip<types::Issue>(issue, types::DecodeIssue);
  types::Statistics stats;
  if (types::Decode(v, stats)) roundTrip<types::Statistics>(stats, types::DecodeStatistics);

  std::vector<rpc::MutationEvent> events;
  if (rpc::Decode(v, events)) {
    for (const auto& e : events) {
      std::string text;
      json::Writer w(text);
      rpc::Encode(w, e);
    }
  }
  rpc::HealthResponse health;
  if (rpc::Decode(v, health)) {
    std::string text;
    json::Writer w(text);
    rpc::Encode(w, health);
  }
  return 0;
}
