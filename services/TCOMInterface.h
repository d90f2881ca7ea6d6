// The holder of one counted interface reference: releases it when destroyed or given
// another. Calling through an empty holder throws TQWError instead of following a
// null pointer.
#pragma once

#include <utility>

#include "services/TQWError.h"

namespace quelbar {

template <class Interface>
class TCOMInterface {
 public:
  TCOMInterface() = default;
  TCOMInterface(const TCOMInterface& other) : pointer(other.pointer) {
    if (pointer) pointer->AddRef();
  }
  TCOMInterface(TCOMInterface&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
  TCOMInterface& operator=(TCOMInterface other) noexcept {
    std::swap(pointer, other.pointer);
    return *this;
  }
  ~TCOMInterface() { Reset(); }

  // Takes over one reference that the caller holds.
  void Attach(Interface* reference) {
    Reset();
    pointer = reference;
  }
  void Reset() {
    // Emptied first: a release may call back into the owner of this holder.
    if (Interface* held = std::exchange(pointer, nullptr)) held->Release();
  }

  bool IsBound() const { return pointer != nullptr; }
  explicit operator bool() const { return IsBound(); }
  Interface* Get() const { return pointer; }
  Interface* operator->() const {
    if (!pointer) throw TQWError("The COM server is not connected.");
    return pointer;
  }

 private:
  Interface* pointer = nullptr;
};

}  // namespace quelbar
