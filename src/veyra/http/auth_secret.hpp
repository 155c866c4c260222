// The secrets of a shared dashboard: the access token and the session
// cookie's value. Both are random text from the system's source (or a token
// the operator chose), compared without leaking through timing how much of
// a guess was right.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlo::veyra {

// 192 bits from getrandom(2), as 48 lower-case hex digits (safe in a URL, a
// header and a cookie as they are).
Result<std::string> NewSecret();

// Whether `given` equals `secret`, in time that depends only on their
// lengths.
bool SameSecret(std::string_view given, std::string_view secret);

}  // namespace vorlo::veyra
