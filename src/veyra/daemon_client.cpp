/*
 * Holds the storage for the process-wide connection, which starts out null.
 */
#include "veyra/daemon_client.hpp"

namespace vorlo::veyra {

std::unique_ptr<rpc::Client> daemonClient;

}  // namespace vorlo::veyra
