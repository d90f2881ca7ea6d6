/*
 * Default behaviour for a reader/writer with one second key: its key set holds only GetKey2(),
 * both Append methods copy to the end of out, and no kept sets exist.
 */
#include "index/ReadWriteKMX_PV.h"

namespace quelbar {

ReadWriteKMX_PV::~ReadWriteKMX_PV() = default;

std::set<int> ReadWriteKMX_PV::GetKey2Set() { return {GetKey2()}; }

void ReadWriteKMX_PV::AppendComponents(std::vector<int>& out) {
  const std::vector<int> components = GetComponents();
  out.insert(out.end(), components.begin(), components.end());
}

void ReadWriteKMX_PV::AppendKey2s(std::vector<int>& out) {
  const std::set<int> keys = GetKey2Set();
  out.insert(out.end(), keys.begin(), keys.end());
}

// Null whatever the argument.
std::shared_ptr<const SetKeyLists> ReadWriteKMX_PV::KeptSetsFrom(int) { return nullptr; }

}  // namespace quelbar
