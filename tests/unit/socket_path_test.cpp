/*
 * Pins how a database path maps to its socket path: the path is normalised, then `.vorlo/`, the
 * file name and `.sock` follow the database's directory.
 */
#include "vorlo/socket_path.hpp"

#include <gtest/gtest.h>

namespace {

TEST(GetSocketPath, DerivesNestedWorkspaceSocket) {
  struct Case {
    const char* db;
    const char* want;
  };
  const Case cases[] = {
      {"/w/p/.vorlo/vorlo.db", "/w/p/.vorlo/.vorlo/vorlo.db.sock"},
      {"data/x.db", "data/.vorlo/x.db.sock"},
      {"vorlo.db", ".vorlo/vorlo.db.sock"},
      {"./a//b/../c.db", "a/.vorlo/c.db.sock"},
      {"/x.db", "/.vorlo/x.db.sock"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vorlo::vorlo::GetSocketPath(c.db), c.want) << c.db;
  }
}

}  // namespace
