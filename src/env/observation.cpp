/*
 * Finds a kind by exact name, the table index being its code, and lists the known names in the
 * error when there is no match.
 */
#include "env/observation.hpp"

#include <stdexcept>

namespace zeb {

ObservationKind observationKind(const std::string& name) {
  for (std::size_t code = 0; code < kObservationNames.size(); ++code)
    if (name == kObservationNames[code]) return static_cast<ObservationKind>(code);
  std::string known;
  for (const char* each : kObservationNames)
    known += (known.empty() ? "" : ", ") + std::string(each);
  throw std::invalid_argument("unknown observation '" + name + "' (choose from " + known + ")");
}

}  // namespace zeb
