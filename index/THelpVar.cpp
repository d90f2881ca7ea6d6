#include "index/THelpVar.h"

namespace quelbar {

THelpVar::~THelpVar() = default;

}  // namespace quelbar
