/*
 * Formats a satellite record as text, with the three components of a vector padded to a common
 * width.
 */
#include "env/sat_state.hpp"

#include <algorithm>
#include <array>
#include <iomanip>
#include <locale>
#include <sstream>

namespace zeb {

namespace {

std::string fixed4(double value) {
  std::ostringstream out;
  // The classic locale keeps a decimal point and no digit grouping, whatever the global locale is.
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(4) << value;
  return out.str();
}

std::string vectorText(const Vector3& v) {
  const std::array<std::string, 3> parts = {fixed4(v.x()), fixed4(v.y()), fixed4(v.z())};
  std::size_t width = 0;
  // With 7000.0000 and -12.5000 the width is at least 9, so the second gets at least one leading
  // space.
  for (const auto& part : parts) width = std::max(width, part.size());
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += ' ';
    text.append(width - parts[i].size(), ' ');
    text += parts[i];
  }
  return text;
}

}  // namespace

std::string toText(const SatState& state) {
  return "[SatState]\n    R: [" + vectorText(state.r_j2000) + "]    V: [" +
         vectorText(state.v_j2000) + "]    dv_remain: " + fixed4(state.dv_remain) +
         "    Status: " + (state.is_alive ? "Alive" : "Dead") + "\n";
}

}  // namespace zeb
