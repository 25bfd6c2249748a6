#pragma once
// Result arrays of the bindings: a fresh buffer, filled in C++, then handed to Python as a
// NumPy array that owns it and frees it once the array and every view of it are released.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

namespace zeb {

// The NumPy array of type Array over `buffer`, which it takes over.
template <typename Array, typename T>
Array hand_to_python(std::unique_ptr<T[]> buffer, std::size_t ndim, const std::size_t* shape) {
  T* data = buffer.release();
  nanobind::capsule owner(data, [](void* p) noexcept { delete[] static_cast<T*>(p); });
  return Array(data, ndim, shape, owner);
}

inline std::size_t element_count(const std::vector<std::size_t>& shape) {
  std::size_t count = 1;
  for (std::size_t extent : shape) count *= extent;
  return count;
}

// A new array whose shape is known only at run time.
template <typename T>
class OwnedArray {
public:
  explicit OwnedArray(std::vector<std::size_t> shape)
      : shape_(std::move(shape)), buffer_(std::make_unique<T[]>(element_count(shape_))) {}

  T* data() { return buffer_.get(); }
  nanobind::ndarray<nanobind::numpy, T> release() {
    return hand_to_python<nanobind::ndarray<nanobind::numpy, T>>(std::move(buffer_),
                                                                 shape_.size(), shape_.data());
  }

private:
  std::vector<std::size_t> shape_;
  std::unique_ptr<T[]> buffer_;
};

template <typename Array>
std::vector<std::size_t> shape_of(const Array& array) {
  std::vector<std::size_t> shape(array.ndim());
  for (std::size_t d = 0; d < shape.size(); ++d) shape[d] = array.shape(d);
  return shape;
}

// A shape as Python writes it: "(2, 3)", "(3,)", "()".
inline std::string shape_text(const std::vector<std::size_t>& shape) {
  std::string text = "(";
  for (std::size_t d = 0; d < shape.size(); ++d) {
    if (d > 0) text += ", ";
    text += std::to_string(shape[d]);
  }
  return text + (shape.size() == 1 ? ",)" : ")");
}

}  // namespace zeb
