// The two encodings the snapshot file needs of its own bytes: SHA-256 (a
// Content Security Policy names the inline script it allows by its hash) and
// base64 (data: URLs and the packed data).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlo::veyra::snapshot {

std::array<uint8_t, 32> Sha256(std::string_view bytes);

// Standard alphabet with padding.
std::string Base64(std::string_view bytes);

// "'sha256-<base64>'", as a CSP source expression.
std::string CspHash(std::string_view scriptText);

}  // namespace vorlo::veyra::snapshot
