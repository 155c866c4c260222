/*
 * Builds the socket path from the database path alone, consulting no option or environment
 * variable.
 */
#include "vorlo/socket_path.hpp"

#include "utils/path.hpp"

namespace vorlo::vorlo {

std::string GetSocketPath(std::string_view dbPath) {
  std::string base = utils::BaseName(dbPath) + ".sock";
  return utils::JoinPath({utils::DirName(dbPath), ".vorlo", base});
}

}  // namespace vorlo::vorlo
