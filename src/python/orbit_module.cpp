// zeb.core.native._orbit: the game's orbital routines over NumPy arrays. Each routine takes one state as
// arrays of shape (3,) or a batch as (N, 3) and returns arrays of the matching shape;
// scalars arrive as 0-d arrays. zeb/core/orbit.py is the typed Python face of this module.
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/pair.h>

#include "checked_array.hpp"
#include "orbit/elements.hpp"
#include "orbit/kepler.hpp"
#include "orbit/local_frame.hpp"
#include "orbit/sun.hpp"
#include "owned_array.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace zeb {
namespace {

using ArrayArg = CheckedArray<const double, nb::c_contig, nb::device::cpu>;
using NewArray = nb::ndarray<nb::numpy, double>;
using ArrayPair = std::pair<NewArray, NewArray>;

// One input of a call: numbers (width 1) come as a 0-d array or a batch of shape (N,);
// rows of `width` values come as shape (width,) or a batch of shape (N, width).
class ArgumentRows {
public:
  ArgumentRows(const char* name, const ArrayArg& a, std::size_t width) : data_(a.data()) {
    if (width == 1) {
      if (a.ndim() > 1)
        throw std::invalid_argument(std::string("zeb.orbit: ") + name +
                                    " must be a number or have shape (N,), got " +
                                    shape_text(shape_of(a)));
      batched_ = a.ndim() == 1;
      count_ = batched_ ? a.shape(0) : 1;
      return;
    }
    if (a.ndim() == 1 && a.shape(0) == width) {
      count_ = 1;
    } else if (a.ndim() == 2 && a.shape(1) == width) {
      batched_ = true;
      count_ = a.shape(0);
    } else {
      throw std::invalid_argument(std::string("zeb.orbit: ") + name + " must have shape (" +
                                  std::to_string(width) + ",) or (N, " + std::to_string(width) +
                                  "), got " + shape_text(shape_of(a)));
    }
    width_ = width;
  }

  std::size_t count() const { return count_; }
  bool batched() const { return batched_; }
  // Row i of the result; an unbatched argument serves every row with its one row.
  const double* row(std::size_t i) const { return data_ + (batched_ ? i : 0) * width_; }
  double number(std::size_t i) const { return row(i)[0]; }
  Vector3 vector(std::size_t i) const { return Vector3(row(i)[0], row(i)[1], row(i)[2]); }

private:
  const double* data_;
  std::size_t count_ = 1;
  std::size_t width_ = 1;
  bool batched_ = false;
};

// Every batched input must have the same N; the result is batched if any input is.
std::size_t common_count(std::initializer_list<const ArgumentRows*> batches, bool& batched) {
  std::size_t count = 1;
  batched = false;
  for (const ArgumentRows* b : batches) {
    if (!b->batched()) continue;
    if (batched && b->count() != count)
      throw std::invalid_argument("zeb.orbit: batched inputs must have the same length N");
    count = b->count();
    batched = true;
  }
  return count;
}

std::vector<std::size_t> result_shape(std::size_t count, bool batched,
                                      std::vector<std::size_t> row_shape) {
  if (batched) row_shape.insert(row_shape.begin(), count);
  return row_shape;
}

// A new array of `count` rows of `row_shape`, with a leading N when batched.
class Result {
public:
  Result(std::size_t count, bool batched, const std::vector<std::size_t>& row_shape)
      : array_(result_shape(count, batched, row_shape)), row_size_(element_count(row_shape)) {}

  double* row(std::size_t i) { return array_.data() + i * row_size_; }
  void set_vector(std::size_t i, const Vector3& v) {
    for (int k = 0; k < 3; ++k) row(i)[k] = v[k];
  }
  void set_matrix(std::size_t i, const Matrix3& m) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) row(i)[3 * r + c] = m(r, c);
  }

  NewArray release() { return array_.release(); }

private:
  OwnedArray<double> array_;
  std::size_t row_size_;
};

NewArray scalar_map(const ArrayArg& z, double (*function)(double)) {
  const ArgumentRows zs("z", z, 1);
  Result out(zs.count(), zs.batched(), {});
  for (std::size_t i = 0; i < zs.count(); ++i) out.row(i)[0] = function(zs.number(i));
  return out.release();
}

NewArray solve_kepler_universal_array(const ArrayArg& dt, const ArrayArg& r0, const ArrayArg& vr0,
                                      const ArrayArg& alpha) {
  const ArgumentRows dts("dt", dt, 1), r0s("r0", r0, 1), vr0s("vr0", vr0, 1);
  const ArgumentRows alphas("alpha", alpha, 1);
  bool batched;
  const std::size_t n = common_count({&dts, &r0s, &vr0s, &alphas}, batched);
  Result out(n, batched, {});
  for (std::size_t i = 0; i < n; ++i)
    out.row(i)[0] =
        solveKeplerUniversal(dts.number(i), r0s.number(i), vr0s.number(i), alphas.number(i));
  return out.release();
}

ArrayPair propagate_kepler_array(const ArrayArg& r0, const ArrayArg& v0, const ArrayArg& dt) {
  const ArgumentRows rs("r0", r0, 3), vs("v0", v0, 3), dts("dt", dt, 1);
  bool batched;
  const std::size_t n = common_count({&rs, &vs, &dts}, batched);
  Result r(n, batched, {3}), v(n, batched, {3});
  for (std::size_t i = 0; i < n; ++i) {
    Vector3 r_out, v_out;
    propagateKepler(rs.vector(i), vs.vector(i), dts.number(i), r_out, v_out);
    r.set_vector(i, r_out);
    v.set_vector(i, v_out);
  }
  return {r.release(), v.release()};
}

// Reads three doubles from an object that exports them as a one-dimensional buffer (a float64
// NumPy array of shape (3,), strided or not). Python's buffer protocol is much cheaper here
// than a DLPack import.
bool readThreeDoubles(nb::handle object, Vector3& out) {
  if (!PyObject_CheckBuffer(object.ptr())) return false;
  Py_buffer view;
  if (PyObject_GetBuffer(object.ptr(), &view, PyBUF_RECORDS_RO) != 0) {
    PyErr_Clear();
    return false;
  }
  const bool doubles = view.ndim == 1 && view.shape[0] == 3 && view.strides != nullptr &&
                       view.itemsize == sizeof(double) && view.format != nullptr &&
                       std::strcmp(view.format, "d") == 0;
  if (doubles) {
    const char* first = static_cast<const char*>(view.buf);
    for (int k = 0; k < 3; ++k) std::memcpy(&out[k], first + k * view.strides[0], sizeof(double));
  }
  PyBuffer_Release(&view);
  return doubles;
}

// A new, uninitialised float64 NumPy array of shape (2, 3), made by numpy.empty: cheaper than
// handing NumPy a buffer from C++. The function and the shape are looked up once and kept for
// the life of the process.
nb::object newStateRows() {
  static PyObject* const empty =
      nb::object(nb::module_::import_("numpy").attr("empty")).release().ptr();
  static PyObject* const shape = nb::make_tuple(2, 3).release().ptr();
  return nb::steal(PyObject_CallOneArg(empty, shape));
}

// One state, the common call of a scripted policy: r0 and v0 hold three doubles each (as
// float64 arrays of shape (3,)) and dt is a float. Anything else gives None, and zeb/core/orbit.py
// takes the general path. The results are the rows of one new (2, 3) array.
nb::object propagate_kepler_state(nb::handle r0, nb::handle v0, double dt) {
  Vector3 r_in, v_in;
  if (!readThreeDoubles(r0, r_in) || !readThreeDoubles(v0, v_in)) return nb::none();
  Vector3 r_out, v_out;
  propagateKepler(r_in, v_in, dt, r_out, v_out);
  const nb::object rows = newStateRows();
  if (!rows.is_valid()) throw nb::python_error();
  Py_buffer view;
  if (PyObject_GetBuffer(rows.ptr(), &view, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE) != 0)
    throw nb::python_error();
  double* values = static_cast<double*>(view.buf);
  for (int k = 0; k < 3; ++k) {
    values[k] = r_out[k];
    values[3 + k] = v_out[k];
  }
  PyBuffer_Release(&view);
  // The sequence protocol takes NumPy's direct path for an integer index.
  return nb::make_tuple(nb::steal(PySequence_GetItem(rows.ptr(), 0)),
                        nb::steal(PySequence_GetItem(rows.ptr(), 1)));
}

ArrayPair elements_to_state_array(const ArrayArg& elements) {
  const ArgumentRows element_rows("elements", elements, 6);
  Result r(element_rows.count(), element_rows.batched(), {3});
  Result v(element_rows.count(), element_rows.batched(), {3});
  for (std::size_t i = 0; i < element_rows.count(); ++i) {
    const double* values = element_rows.row(i);
    const OrbitalElements orbit{values[0], values[1], values[2], values[3], values[4], values[5]};
    Vector3 r_out, v_out;
    elementsToState(orbit, r_out, v_out);
    r.set_vector(i, r_out);
    v.set_vector(i, v_out);
  }
  return {r.release(), v.release()};
}

template <Matrix3 (*Function)(const Vector3&, const Vector3&)>
NewArray frame_matrix(const ArrayArg& r, const ArrayArg& v) {
  const ArgumentRows rs("r", r, 3), vs("v", v, 3);
  bool batched;
  const std::size_t n = common_count({&rs, &vs}, batched);
  Result out(n, batched, {3, 3});
  for (std::size_t i = 0; i < n; ++i) out.set_matrix(i, Function(rs.vector(i), vs.vector(i)));
  return out.release();
}

using RelativeFunction = void (*)(const Vector3&, const Vector3&, const Vector3&, const Vector3&,
                                  Vector3&, Vector3&);

template <RelativeFunction Function>
ArrayPair four_vectors_to_two(const char* names[4], const ArrayArg& a, const ArrayArg& b,
                              const ArrayArg& c, const ArrayArg& d) {
  const ArgumentRows as(names[0], a, 3), bs(names[1], b, 3);
  const ArgumentRows cs(names[2], c, 3), ds(names[3], d, 3);
  bool batched;
  const std::size_t n = common_count({&as, &bs, &cs, &ds}, batched);
  Result first(n, batched, {3}), second(n, batched, {3});
  for (std::size_t i = 0; i < n; ++i) {
    Vector3 x, y;
    Function(as.vector(i), bs.vector(i), cs.vector(i), ds.vector(i), x, y);
    first.set_vector(i, x);
    second.set_vector(i, y);
  }
  return {first.release(), second.release()};
}

ArrayPair inertial_to_relative_array(const ArrayArg& r, const ArrayArg& v,
                                     const ArrayArg& r_other, const ArrayArg& v_other) {
  static const char* names[4] = {"r", "v", "r_other", "v_other"};
  return four_vectors_to_two<&inertialToRelative>(names, r, v, r_other, v_other);
}

ArrayPair relative_to_inertial_array(const ArrayArg& r, const ArrayArg& v, const ArrayArg& rho,
                                     const ArrayArg& rho_dot) {
  static const char* names[4] = {"r", "v", "rho", "rho_dot"};
  return four_vectors_to_two<&relativeToInertial>(names, r, v, rho, rho_dot);
}

NewArray julian_date_array(const ArrayArg& t, std::int64_t epoch_ms) {
  const ArgumentRows ts("t", t, 1);
  Result out(ts.count(), ts.batched(), {});
  for (std::size_t i = 0; i < ts.count(); ++i) out.row(i)[0] = julianDate(ts.number(i), epoch_ms);
  return out.release();
}

NewArray sun_position_array(const ArrayArg& jd) {
  const ArgumentRows jds("jd", jd, 1);
  Result out(jds.count(), jds.batched(), {3});
  for (std::size_t i = 0; i < jds.count(); ++i) {
    Vector3 s;
    sunPosition(jds.number(i), s);
    out.set_vector(i, s);
  }
  return out.release();
}

}  // namespace
}  // namespace zeb

NB_MODULE(_orbit, m) {
  using namespace zeb;
  m.attr("MU_EARTH") = kMuEarth;
  m.def("stumpff_c", [](const ArrayArg& z) { return scalar_map(z, &stumpffC); }, "z"_a);
  m.def("stumpff_s", [](const ArrayArg& z) { return scalar_map(z, &stumpffS); }, "z"_a);
  m.def("solve_kepler_universal", &solve_kepler_universal_array, "dt"_a, "r0"_a, "vr0"_a,
        "alpha"_a);
  m.def("propagate_kepler", &propagate_kepler_array, "r0"_a, "v0"_a, "dt"_a);
  m.def("propagate_kepler_state", &propagate_kepler_state, "r0"_a.none(), "v0"_a.none(), "dt"_a);
  m.def("elements_to_state", &elements_to_state_array, "elements"_a);
  m.def("inertial_to_local_matrix", &frame_matrix<&inertialToLocalMatrix>, "r"_a, "v"_a);
  m.def("local_to_inertial_matrix", &frame_matrix<&localToInertialMatrix>, "r"_a, "v"_a);
  m.def("inertial_to_relative", &inertial_to_relative_array, "r"_a, "v"_a, "r_other"_a,
        "v_other"_a);
  m.def("relative_to_inertial", &relative_to_inertial_array, "r"_a, "v"_a, "rho"_a, "rho_dot"_a);
  m.def("julian_date", &julian_date_array, "t"_a, "epoch_ms"_a);
  m.def("sun_position", &sun_position_array, "jd"_a);
}
