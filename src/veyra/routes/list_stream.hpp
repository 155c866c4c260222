// The body of a long issue list written while the daemon's reply arrives:
// each run of complete issues is parsed and written as soon as it is in,
// so that little is left to do once the last byte is.
//
// Only the reply's usual shape is taken on, {"success":true,"data":[...]}
// with every issue one the fast walk writes; anything else (another shape,
// invalid JSON, an issue the fast walk hands to the decoders) makes the
// observer let go, and the whole line is parsed and rendered as before, so
// the bytes, the status and the error text are always those of that path.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "rpc/client.hpp"

namespace vorlo::veyra {

class ListStream final : public rpc::ReplyObserver {
 public:
  void Arrived(std::string_view received) override;
  bool Completed(std::string_view line) override;

  // The response body once Completed took the reply; moved out when
  // `take`, else copied (the reply is shared by several requests).
  std::string Body(bool take);

 private:
  enum class State { Prefix, Elements, Tail, Off };
  void scan(std::string_view text);
  bool write(std::string_view elements);
  void letGo();

  State state_ = State::Prefix;
  size_t pos_ = 0;         // next byte to scan
  size_t batchStart_ = 0;  // first byte of the elements not yet written
  size_t arrayEnd_ = 0;    // the closing bracket, in State::Tail
  size_t depth_ = 0;
  bool inString_ = false, escaped_ = false;
  bool sawValue_ = false;  // since the last top-level comma or the bracket
  bool sawComma_ = false;
  bool first_ = true;
  std::string body_;
  std::string scratch_;
  simdjson::dom::parser parser_;
};

}  // namespace vorlo::veyra
