// Where the tracker daemon listens for a given database, shared by the
// daemon (its default) and the dashboard (its derivation), so both agree.
#pragma once

#include <string>
#include <string_view>

namespace vorlo::vorlo {

// The database's directory, then ".vorlo", then the database's base name
// with ".sock" appended, cleaned: /w/p/.vorlo/vorlo.db gives
// /w/p/.vorlo/.vorlo/vorlo.db.sock, vorlo.db gives .vorlo/vorlo.db.sock.
// Relative input gives a relative result.
std::string GetSocketPath(std::string_view dbPath);

}  // namespace vorlo::vorlo
