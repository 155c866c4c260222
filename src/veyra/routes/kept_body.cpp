#include "veyra/routes/kept_body.hpp"

#include <utility>

namespace vorlo::veyra {

void KeptBody::Keep(std::string body) {
  body_ = std::move(body);
  // Replaces the wait armed before, whose handler then sees the abort.
  timer_.expires_after(idle_);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    // An aborted wait may run after this object is gone: touch nothing.
    if (!ec) std::string().swap(body_);
  });
}

std::string KeptBody::Take() {
  timer_.cancel();
  return std::exchange(body_, std::string());
}

}  // namespace vorlo::veyra
