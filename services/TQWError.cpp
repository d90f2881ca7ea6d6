/*
 * Defines the library's error classes out of line, each keeping its message and handing back a
 * copy from what(), and maps the standard exception in flight to a short cause text.
 */
#include "services/TQWError.h"

#include <exception>
#include <new>
#include <stdexcept>

namespace quelbar {

TQWError::TQWError(const std::string& message) : message(message) {}
TQWError::TQWError(const TQWError& other) = default;
TQWError::~TQWError() = default;
std::string TQWError::what() const { return message; }

// Gives each class of the family its constructors and destructor, each passing the message on to
// its base.
#define QUELBAR_DEFINE_ERROR(Name, Base)                      \
  Name::Name(const std::string& message) : Base(message) {}  \
  Name::Name(const Name& other) = default;                    \
  Name::~Name() = default;

QUELBAR_DEFINE_ERROR(TqwRunProgramError, TQWError)
QUELBAR_DEFINE_ERROR(TEACryptError, TQWError)
QUELBAR_DEFINE_ERROR(UUEnDeCodeError, TQWError)
QUELBAR_DEFINE_ERROR(TBasicKeyValueDBDatasetError, TQWError)
QUELBAR_DEFINE_ERROR(TCustomParameterDatasetError, TQWError)
QUELBAR_DEFINE_ERROR(TParameterDatasetError, TCustomParameterDatasetError)
QUELBAR_DEFINE_ERROR(DBPointerTileError, TQWError)
QUELBAR_DEFINE_ERROR(TParameterIndexFileError, TQWError)
QUELBAR_DEFINE_ERROR(TParameterDBIOError, TQWError)

std::string StandardErrorCause() {
  // Rethrows the exception being handled, so this must run inside a catch block; with none in
  // flight std::terminate is called.
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "Not enough memory";
  } catch (const std::length_error&) {
    return "Not enough memory";
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "An unknown error occurred";
  }
}

}  // namespace quelbar
