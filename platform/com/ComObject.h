// Reference counting and interface lookup for a class that implements one interface
// (and so IUnknown); the class derives from ComObject<Interface> and marks itself final.
#pragma once

#include <atomic>

#include "platform/com/Com.h"

namespace quelbar::platform::com {

template <class Interface>
class ComObject : public Interface {
 public:
  HRESULT QueryInterface(const IID& wanted, void** object) override {
    if (!object) return E_POINTER;
    if (wanted == IUnknown::iid || wanted == Interface::iid) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return ++references; }
  std::uint32_t Release() override {
    std::uint32_t left = --references;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<std::uint32_t> references{1};
};

}  // namespace quelbar::platform::com
