// The context that a search hands through the system generator to its per-system
// callback. The callback gets a THelpVar* back and recovers its own context with
// dynamic_cast, so a context of the wrong kind is recognised rather than misread.
#pragma once

namespace quelbar {

class THelpVar {
 public:
  THelpVar() = default;
  THelpVar(const THelpVar&) = default;
  THelpVar& operator=(const THelpVar&) = default;
  // Out of line so that the type information lives once, in the shared library,
  // and a downcast in a program works on a context made in the library.
  virtual ~THelpVar();
};

}  // namespace quelbar
