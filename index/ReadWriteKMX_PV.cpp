#include "index/ReadWriteKMX_PV.h"

namespace quelbar {

ReadWriteKMX_PV::~ReadWriteKMX_PV() = default;

std::set<int> ReadWriteKMX_PV::GetKey2Set() { return {GetKey2()}; }

}  // namespace quelbar
