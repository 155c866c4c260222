// The one process-wide connection to the tracker daemon. Set once during
// start-up, before any background task or route exists, and only read
// afterwards; it stays set until the process ends.
#pragma once

#include <memory>

#include "rpc/client.hpp"

namespace vorlo::veyra {

extern std::unique_ptr<rpc::Client> daemonClient;

}  // namespace vorlo::veyra
