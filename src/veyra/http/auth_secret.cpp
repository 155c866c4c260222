/*
 * Makes random secrets as hex text, and compares a given text with a secret without stopping at
 * the first difference.
 */
#include "veyra/http/auth_secret.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

namespace vorlo::veyra {

Result<std::string> NewSecret() {
  std::array<unsigned char, 24> bytes{};
  size_t have = 0;
  // getrandom may be interrupted or give fewer bytes than asked for, so the loop goes on from
  // `have` until all 24 are filled.
  while (have < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + have, bytes.size() - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Error::FromErrno("getrandom", errno));
    have += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

bool SameSecret(std::string_view given, std::string_view secret) {
  // Every byte of the secret is looked at whatever the guess holds.
  unsigned diff = given.size() == secret.size() ? 0 : 1;
  // The length check has to be in `diff` already: this loop ends with the secret, so "abcd" would
  // otherwise match the secret "abc".
  for (size_t i = 0; i < secret.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= g ^ static_cast<unsigned char>(secret[i]);
  }
  // An empty secret matches nothing, not even an empty guess.
  return diff == 0 && !secret.empty();
}

}  // namespace vorlo::veyra
