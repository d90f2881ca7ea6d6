// A key/value data set kept in the compound cache.
#pragma once

#include "paramdb/TCustomParameterDataset.h"

namespace quelbar {

class TCompoundFileDataset : public TCustomParameterDataset {
 public:
  using TCustomParameterDataset::TCustomParameterDataset;
};

}  // namespace quelbar
