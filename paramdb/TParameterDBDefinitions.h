// The definitions of the parameter database: three tables from a name to a number,
// one per section of the definitions, under the section keywords below. The one
// instance sits behind Instance(), empty until a loader fills it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <boost/noncopyable.hpp>

namespace quelbar {

class TParameterDBDefinitions : boost::noncopyable {
 public:
  static constexpr std::string_view kEquationsKeyword = "#EQUATIONS";
  static constexpr std::string_view kTypesKeyword = "#TYPES";
  static constexpr std::string_view kQMVExportKeyword = "#QMVEXPORT";

  // The owning pointer of the one instance; empty after load, its instance deleted at
  // unload. Not synchronised.
  static std::unique_ptr<TParameterDBDefinitions>& Instance();

  TParameterDBDefinitions();
  ~TParameterDBDefinitions();

  // In the order of the section keywords above.
  std::map<std::string, int> equations;
  std::map<std::string, int> types;
  std::map<std::string, int> qmvExport;
};

}  // namespace quelbar
