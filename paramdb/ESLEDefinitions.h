// A second table of definitions, read from its own definitions file. The one instance
// sits behind Instance(), empty until a loader fills it.
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <boost/noncopyable.hpp>

namespace quelbar {

class ESLEDefinitions : boost::noncopyable {
 public:
  using PairKey = std::pair<std::string, int>;

  // The owning pointer of the one instance; empty after load, its instance deleted at
  // unload. Not synchronised.
  static std::unique_ptr<ESLEDefinitions>& Instance();

  ESLEDefinitions();
  // Closes the definitions file before the tables are released.
  ~ESLEDefinitions();

  std::unique_ptr<std::ifstream> stream;
  std::map<std::string, std::string> textsA;
  std::map<std::string, std::string> textsB;
  std::map<PairKey, std::string> pairTextsA;
  std::map<PairKey, std::string> pairTextsB;
  std::map<std::string, int> numbers;
};

}  // namespace quelbar
