// veyra's command line: the input is split at NUL bytes into arguments.
// Every list either runs with a port, asks for help, or is refused with a
// message that ends with the usage listing and status 2.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "veyra/options.hpp"

using namespace vorlo::veyra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (size == 0) args.clear();
  ParsedOptions p = ParseOptions("veyra", args);
  const std::string usage = Usage("veyra");
  switch (p.outcome) {
    case ParsedOptions::Outcome::Run:
      if (!p.message.empty() && p.exitStatus != 0) std::abort();
      break;
    case ParsedOptions::Outcome::Help:
      if (p.exitStatus != 0 || !p.message.ends_with(usage)) std::abort();
      break;
    case ParsedOptions::Outcome::Invalid:
      if (p.exitStatus != 2 || !p.message.ends_with(usage)) std::abort();
      break;
  }
  return 0;
}
