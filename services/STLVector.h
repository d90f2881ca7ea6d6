// A list of component numbers with one accompanying text: the alternatives for one
// position of a component system, or a list of data-set numbers.
#pragma once

#include <string>
#include <vector>

namespace quelbar {

class STLVector : public std::vector<int> {
 public:
  std::string text;

  STLVector() = default;
  STLVector(size_type count, int value) : std::vector<int>(count, value) {}
  STLVector(std::initializer_list<int> values) : std::vector<int>(values) {}
  // Copies carry the numbers only; the text stays with its object.
  STLVector(const STLVector& other) : std::vector<int>(other) {}
  STLVector(STLVector&& other) noexcept : std::vector<int>(std::move(other)) {}
  STLVector& operator=(const STLVector& other) {
    if (this != &other) std::vector<int>::operator=(other);
    return *this;
  }
  STLVector& operator=(STLVector&& other) noexcept {
    if (this != &other) std::vector<int>::operator=(std::move(other));
    return *this;
  }
};

}  // namespace quelbar
