// The _zeb_py module: registers SatState, ZEBSettings and ZEBInterface, in that order.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/unordered_map.h>

#include "python_interface.hpp"
#include "settings/key_error.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace zeb {
namespace {

using VectorView = nb::ndarray<nb::numpy, double, nb::shape<3>>;
using VectorInput = CheckedArray<const double, nb::shape<3>, nb::c_contig, nb::device::cpu>;

// The view points straight at the vector's storage and names no owner, so nothing is copied and
// `state.r_j2000[0] = 1.0` in Python changes the SatState itself. The properties below return it
// with reference_internal, which keeps the SatState alive as long as the view; a use without such
// a tie could leave the view dangling.
VectorView view_of(Vector3& vector) { return VectorView(vector.data(), {3}, nb::handle()); }

// Copies the three values, so the SatState keeps no hold on the caller's array.
void assign(Vector3& vector, const VectorInput& values) {
  vector = Vector3(values(0), values(1), values(2));
}

void register_sat_state(nb::module_& m) {
  nb::class_<SatState>(m, "SatState")
      .def(nb::init<>())
      .def_prop_rw(
          "r_j2000", [](SatState& s) { return view_of(s.r_j2000); },
          [](SatState& s, const VectorInput& values) { assign(s.r_j2000, values); },
          nb::rv_policy::reference_internal)
      .def_prop_rw(
          "v_j2000", [](SatState& s) { return view_of(s.v_j2000); },
          [](SatState& s, const VectorInput& values) { assign(s.v_j2000, values); },
          nb::rv_policy::reference_internal)
      .def_rw("dv_remain", &SatState::dv_remain)
      .def_rw("is_alive", &SatState::is_alive)
      .def("__repr__", &toText);
}

void register_settings(nb::module_& m) {
  // With strict false a getter raises IndexError for a key the store lacks; with strict true it
  // ends the whole process, interpreter included.
  nb::class_<ZEBSettings>(m, "ZEBSettings")
      .def(nb::init<>())
      .def("validate", &ZEBSettings::validate)
      .def("set_int", &ZEBSettings::set_int, "key"_a, "value"_a)
      .def("set_float", &ZEBSettings::set_float, "key"_a, "value"_a)
      .def("set_bool", &ZEBSettings::set_bool, "key"_a, "value"_a)
      .def("set_string", &ZEBSettings::set_string, "key"_a, "value"_a)
      .def("get_int", &ZEBSettings::get_int, "key"_a, "strict"_a = false)
      .def("get_float", &ZEBSettings::get_float, "key"_a, "strict"_a = false)
      .def("get_bool", &ZEBSettings::get_bool, "key"_a, "strict"_a = false)
      .def("get_string", &ZEBSettings::get_string, "key"_a, "strict"_a = false);
}

// The camel-case accessors forward to the interface's own store.
template <auto Method, typename... Args>
auto forward_to_settings(ZEBPythonInterface& self, Args... args) {
  // Method is a template argument, so each accessor is a plain function with its own concrete
  // signature for nanobind to read. `setInt("hour", 8)` thus writes the same entry as
  // `get_settings().set_int("hour", 8)`.
  return (self.get_settings().*Method)(args...);
}

void register_interface(nb::module_& m) {
  using I = ZEBPythonInterface;
  // The object from get_settings() refers to the interface's own store and keeps the interface
  // alive. Functions given no `_a` names, the camel-case setters among them, take positional
  // arguments only.
  nb::class_<I>(m, "ZEBInterface")
      .def(nb::init<>())
      .def("init", &I::init)
      .def("get_rewards", &I::get_rewards)
      .def("get_observations", &I::get_observations)
      .def("is_terminal", &I::is_terminal)
      .def("is_truncated", &I::is_truncated)
      .def("get_obs_size", &I::get_obs_size)
      .def("get_current_time", &I::get_current_time)
      .def("get_settings", &I::get_settings, nb::rv_policy::reference_internal)
      .def("act", &I::act)
      .def("reset", &I::reset)
      .def("get_sat_states", &I::get_sat_states)
      .def("is_captured", &I::is_captured)
      .def("reset_with_states", &I::reset_with_states, "states"_a)
      .def("setInt", &forward_to_settings<&ZEBSettings::set_int, const std::string&, std::int32_t>)
      .def("setFloat", &forward_to_settings<&ZEBSettings::set_float, const std::string&, float>)
      .def("setBool", &forward_to_settings<&ZEBSettings::set_bool, const std::string&, bool>)
      .def("setString",
           &forward_to_settings<&ZEBSettings::set_string, const std::string&, const std::string&>)
      .def("getInt", &forward_to_settings<&ZEBSettings::get_int, const std::string&, bool>,
           "key"_a, "strict"_a = false)
      .def("getFloat", &forward_to_settings<&ZEBSettings::get_float, const std::string&, bool>,
           "key"_a, "strict"_a = false)
      .def("getBool", &forward_to_settings<&ZEBSettings::get_bool, const std::string&, bool>,
           "key"_a, "strict"_a = false)
      .def("getString", &forward_to_settings<&ZEBSettings::get_string, const std::string&, bool>,
           "key"_a, "strict"_a = false);
}

// The standard translation passes what(), which ends at the first NUL byte of a key; these
// errors reach Python with their whole text.
void raise_with_text(PyObject* type, const std::string& text) {
  // The explicit length carries NUL bytes through, and surrogateescape turns bytes that are not
  // UTF-8 into lone surrogates instead of failing: 0xFF becomes U+DCFF. PyErr_SetObject() takes
  // its own reference, so the one created here must be released afterwards.
  PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                           "surrogateescape");
  if (!message) return;  // the decoding error is then the one Python sees
  PyErr_SetObject(type, message);
  Py_DECREF(message);
}

void translate_key_errors(const std::exception_ptr& error, void*) {
  // Rethrowing is how the exception's type is recovered. Exceptions of other types leave this
  // function uncaught, which is how nanobind knows to try the next translator. Catching by
  // reference keeps the derived object and with it text().
  try {
    std::rethrow_exception(error);
  } catch (const MissingKeyError& e) {
    raise_with_text(PyExc_IndexError, e.text());
  } catch (const UnknownSettingError& e) {
    raise_with_text(PyExc_RuntimeError, e.text());
  }
}

}  // namespace
}  // namespace zeb

NB_MODULE(_zeb_py, m) {
  m.attr("__version__") = ZEB_VERSION;
  // SatState and ZEBSettings come before the interface because its signatures mention them, and
  // nanobind writes Python type names into a docstring only for types already registered.
  zeb::register_sat_state(m);
  zeb::register_settings(m);
  zeb::register_interface(m);
  nb::register_exception_translator(zeb::translate_key_errors);
}
