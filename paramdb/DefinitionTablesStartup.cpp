// Each module-level object of the parameter database is built on first use, so no
// static initialiser can find one missing. At library load they are all built here
// in one fixed order; the exit then releases them in the reverse order: the compound
// cache (its data sets, then its lock) first, the letter set last.
#include "paramdb/CompoundCache.h"
#include "paramdb/ESLEDefinitions.h"
#include "paramdb/ParameterLetters.h"
#include "paramdb/TParameterDBDefinitions.h"

namespace quelbar {
namespace {

struct BuildAtLoad {
  BuildAtLoad() {
    ParameterLetters::LetterSet();
    TParameterDBDefinitions::Instance();
    ESLEDefinitions::Instance();
    CompoundCache::Size();
  }
};

const BuildAtLoad buildAtLoad;

}  // namespace
}  // namespace quelbar
