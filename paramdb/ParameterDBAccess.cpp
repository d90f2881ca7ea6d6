#include "paramdb/ParameterDBAccess.h"

namespace quelbar {

ParameterDBAccess::ParameterDBAccess(int location, bool readOnly)
    : TKeyValueDBAccess(kFileName, location, readOnly ? 1 : 0) {}

ParameterDBAccess::~ParameterDBAccess() = default;

}  // namespace quelbar
