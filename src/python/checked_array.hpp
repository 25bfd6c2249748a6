#pragma once
// CheckedArray: an nb::ndarray parameter that first refuses buffers nanobind cannot read.
//
// NumPy's date and duration scalars (numpy.datetime64, numpy.timedelta64) export a
// one-dimensional buffer without strides, and nanobind's buffer import reads the strides of
// every dimension: passing such a scalar where an array is expected crashed the interpreter.
// A CheckedArray parameter refuses any buffer of that form as an argument that does not
// convert, so Python sees the usual TypeError. Everything else is nanobind's own conversion.
#include <cstring>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

namespace zeb {

template <typename... Args>
class CheckedArray : public nanobind::ndarray<Args...> {
public:
  CheckedArray() = default;
  explicit CheckedArray(nanobind::ndarray<Args...> array)
      : nanobind::ndarray<Args...>(std::move(array)) {}
};

// True when `object` exports a buffer of one or more dimensions without strides.
inline bool exports_buffer_without_strides(PyObject* object) noexcept {
  PyTypeObject* type = Py_TYPE(object);
  if (type->tp_as_buffer == nullptr || type->tp_as_buffer->bf_getbuffer == nullptr) return false;
  // NumPy arrays always fill in their strides; skipping them keeps the common call cheap.
  if (std::strcmp(type->tp_name, "numpy.ndarray") == 0) return false;
  Py_buffer view;
  if (PyObject_GetBuffer(object, &view, PyBUF_RECORDS_RO) != 0) {
    PyErr_Clear();
    return false;
  }
  const bool without_strides = view.ndim > 0 && view.strides == nullptr;
  PyBuffer_Release(&view);
  return without_strides;
}

}  // namespace zeb

namespace nanobind::detail {

template <typename... Args>
struct type_caster<zeb::CheckedArray<Args...>> {
  using Array = ndarray<Args...>;
  NB_TYPE_CASTER(zeb::CheckedArray<Args...>, make_caster<Array>::Name)

  template <typename Flags>
  bool from_python(handle src, Flags flags, cleanup_list* cleanup) noexcept {
    if (zeb::exports_buffer_without_strides(src.ptr())) return false;
    make_caster<Array> array_caster;
    if (!array_caster.from_python(src, flags, cleanup)) return false;
    value = zeb::CheckedArray<Args...>(std::move(array_caster.value));
    return true;
  }
};

}  // namespace nanobind::detail
