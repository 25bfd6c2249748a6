#pragma once
// vector_argument: three values from any Python array-like, read as NumPy's
// np.asarray(value, dtype=np.float64).reshape(3) reads them. C-contiguous float32 and float64
// arrays, what policies and learners pass, are read in place; anything else goes through
// numpy.ascontiguousarray first.
#include <array>
#include <stdexcept>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include "checked_array.hpp"

namespace zeb {

namespace vector_argument_detail {

template <typename T>
bool read_as(nanobind::handle value, std::array<double, 3>& out, const char* name) {
  CheckedArray<const T, nanobind::c_contig, nanobind::device::cpu> array;
  if (!nanobind::try_cast(value, array, false)) return false;
  if (array.size() != 3)
    throw std::invalid_argument(std::string(name) + " must hold 3 values, got " +
                                std::to_string(array.size()));
  for (std::size_t k = 0; k < 3; ++k) out[k] = static_cast<double>(array.data()[k]);
  return true;
}

}  // namespace vector_argument_detail

// Raises ValueError naming `name` unless `value` holds exactly 3 values, and NumPy's own error
// for what does not convert to float64.
inline std::array<double, 3> vector_argument(nanobind::handle value, const char* name) {
  using vector_argument_detail::read_as;
  std::array<double, 3> values;
  if (read_as<float>(value, values, name) || read_as<double>(value, values, name)) return values;
  nanobind::object converted = nanobind::module_::import_("numpy").attr("ascontiguousarray")(
      value, nanobind::arg("dtype") = "float64");
  if (!read_as<double>(converted, values, name))
    throw std::invalid_argument(std::string(name) + " must be an array of numbers");
  return values;
}

}  // namespace zeb
