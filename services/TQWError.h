// The error class family of the library. Every error is thrown by value and caught
// by reference; a handler tells the modules apart by the class alone.
#pragma once

#include <string>

namespace quelbar {

// A caller tells errors worth a retry by their text: a store refused because "another
// writer holds it"; every other error of the library is one of the data, the files or
// the configuration and recurs until that is mended.
// Deliberately not derived from std::exception: a handler for that base must not
// swallow the library's errors. Destructors are out of line so that the type
// information is emitted once, in the shared library, and catches work across it.
class TQWError {
 public:
  explicit TQWError(const std::string& message);
  TQWError(const TQWError& other);
  ~TQWError();
  virtual std::string what() const;

 private:
  std::string message;
};

#define QUELBAR_DECLARE_ERROR(Name, Base)       \
  class Name : public Base {                    \
   public:                                      \
    explicit Name(const std::string& message);  \
    Name(const Name& other);                    \
    ~Name();                                    \
  };

QUELBAR_DECLARE_ERROR(TqwRunProgramError, TQWError)
QUELBAR_DECLARE_ERROR(TEACryptError, TQWError)
QUELBAR_DECLARE_ERROR(UUEnDeCodeError, TQWError)
QUELBAR_DECLARE_ERROR(TBasicKeyValueDBDatasetError, TQWError)
QUELBAR_DECLARE_ERROR(TCustomParameterDatasetError, TQWError)
QUELBAR_DECLARE_ERROR(TParameterDatasetError, TCustomParameterDatasetError)
QUELBAR_DECLARE_ERROR(DBPointerTileError, TQWError)
QUELBAR_DECLARE_ERROR(TParameterIndexFileError, TQWError)
QUELBAR_DECLARE_ERROR(TParameterDBIOError, TQWError)

#undef QUELBAR_DECLARE_ERROR

// The cause of the exception of the standard library in flight, for a handler of one:
// "Not enough memory" for memory (or a size) that could not be had, else its own text.
std::string StandardErrorCause();

// For a public operation's handler of std::exception: rethrows the exception in flight
// as the library's Error, "<cause> <doing>!", for example "Not enough memory while
// searching location '0'!", so that no foreign exception leaves the library. The
// library's own errors are no std::exception: such a handler never meets them.
template <class Error>
[[noreturn]] void RethrowAsLibraryError(const std::string& doing) {
  throw Error(StandardErrorCause() + " " + doing + "!");
}

}  // namespace quelbar
