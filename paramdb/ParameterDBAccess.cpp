#include "paramdb/ParameterDBAccess.h"

#include "paramdb/TParameterIndexFile.h"
#include "services/TZYRVariables.h"

namespace quelbar {

namespace {

// The parameter database lives only in the two data-bank folders; any other location
// would quietly create one in the current folder. The configuration's own error
// reports it.
int DataBankLocation(int location) {
  if (location != 0 && location != 1) TZYRVariables::Instance()->GetPath(location, ParameterDBAccess::kFileName);
  return location;
}

}  // namespace

ParameterDBAccess::ParameterDBAccess(int location, bool readOnly, Opening opening)
    : TKeyValueDBAccess(kFileName, DataBankLocation(location), readOnly ? 1 : 0, opening), location(location) {}

ParameterDBAccess::~ParameterDBAccess() = default;

bool ParameterDBAccess::PackDatabase(bool keepNumbers) {
  if (!keepNumbers && (!Writable() || !RemoveParameterIndex(location))) return false;
  return TKeyValueDBAccess::PackDatabase(keepNumbers);
}

}  // namespace quelbar
