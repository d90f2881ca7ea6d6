/*
 * Holds one equation's parameter record for one component and converts it to and from the
 * key/value data sets that a TParameterDBIO finds and stores. Loading runs Load, then
 * SetCurrentComponent (which queries both locations again only when the component changes or on
 * force), then SelectRecommended (which picks a set into current), then FromKeyValues (which
 * parses current into data). Storing runs Store (which fills in the date and author), then
 * ToKeyValues (which checks the record and writes its keys), then SaveDataset. The parameter names
 * given at construction decide which keys are parameters and fix their positions. Every other key
 * is a fixed field, a "str" string value or an additional number. The datasets list, the current
 * selection and lastComponent are state shared by the search and selection calls.
 */
#include "paramdb/TPCPEquationParameterDataset.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <set>
#include <stdexcept>
#include <string_view>

#include "services/StringConversions.h"
#include "services/SystemUtilities.h"
#include "services/TQWError.h"

namespace quelbar {

namespace {

// The keys FromKeyValues reads into fields of their own, in the order it reads them.
constexpr std::array<std::string_view, 17> kFieldKeys = {
    "Tmin",       "Tmax",    "Pmin",  "Pmax",  "DateD", "DateM", "DateY", "Author", "Source",
    "SourceFile", "Comment", "CASN1", "Error", "RStat", "Tc",    "Pc",    "DIPPRNote"};

// Keys beginning with these three letters are string values: StringValueKey turns "Note" into
// "strNote" and leaves "strNote" as it is, and a key such as "structure" counts as one too.
const char kStringPrefix[] = "str";

// Linear search over the 17 names; a matching key is read by FromKeyValues in its own form rather
// than as a parameter or additional value.
bool IsFieldKey(const std::string& key) {
  return std::find(kFieldKeys.begin(), kFieldKeys.end(), key) != kFieldKeys.end();
}

// On a key shorter than three characters, compare sets what is there against "str" and never gives
// 0, so "" or "st" is not a string key.
bool IsStringValueKey(const std::string& key) { return key.compare(0, 3, kStringPrefix) == 0; }

std::string StringValueKey(const std::string& name) {
  return IsStringValueKey(name) ? name : kStringPrefix + name;
}

// C followed by digits: what a reader could take for a component key.
bool LooksLikeComponentKey(const std::string& key) {
  // At least one digit must follow the C; "C0" and "C01" pass here but not IsComponentKey, and
  // parameter names reject both forms, so no parameter can be taken for a component.
  return key.size() > 1 && key[0] == 'C' &&
         std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A component key as they are written: C and a position from 1, no leading zero.
bool IsComponentKey(const std::string& key) { return LooksLikeComponentKey(key) && key[1] != '0'; }

// Keys that ToKeyValues sets itself, or that describe where a loaded data set came
// from or who stored it. A record filled from a stored data set holds them among its
// additional values; writing them back would carry the old component, equation or
// location into the new data set.
bool IsKeptOutOfAdditionalValues(const std::string& name) {
  // Built on first call. Component keys are matched by IsComponentKey, so "C1" is kept out while
  // an additional value named "C01" is still written.
  static const std::set<std::string> kept = {"EQID", "COUNT", "SETNUM", "LOCATION", "AUTOSELECT", "User"};
  return kept.count(name) != 0 || IsComponentKey(name);
}

}  // namespace

// ---- Data ---------------------------------------------------------------------------

TPCPEquationParameterDataset::Data::Data(std::vector<std::string> names) try : parameterNames(std::move(names)) {
  // Only names that pass every other test reach insert, so a duplicate is caught at its second
  // occurrence.
  std::set<std::string> seen;
  for (const std::string& name : parameterNames) {
    // A parameter name must not collide with any key FromKeyValues sorts elsewhere (a fixed field,
    // a "str" string value, a reserved key or a component-like key), or one stored key would be
    // read two ways.
    const bool usable = !name.empty() && TCustomParameterDataset::CanCarryKey(name) && !IsFieldKey(name) &&
                        !IsStringValueKey(name) && ReservedKeySet.count(name) == 0 &&
                        !LooksLikeComponentKey(name) && seen.insert(name).second;
    if (!usable) throw TQWError("Can't use \"" + name + "\" as a parameter name.");
  }
} catch (const std::exception&) {
  // Both the TQWError for a rejected name and any library exception from copying the names end
  // here with the naming context added.
  RethrowAsLibraryError<TQWError>("while naming the parameters of an equation");
}

TPCPEquationParameterDataset::Data::~Data() = default;

// parameterNames stay as constructed; only values return to zero or empty, so HasComponent turns
// false and ToKeyValues refuses the record until parameters, temperature range, date, author and
// source are set again.
void TPCPEquationParameterDataset::Data::Reset() {
  component = 0;
  parameters.clear();
  additionalValues.clear();
  stringValues.clear();
  parameterCount = 0;
  Tmin = Tmax = Pmin = Pmax = 0.0;
  Error = RStat = Tc = Pc = 0.0;
  CASN = 0;
  Author.clear();
  Source.clear();
  SourceFile.clear();
  Comment.clear();
  DateD = DateM = DateY = 0;
  DIPPRNote = 0;
  setNum = 0;
}

// Position in the constructor's name list, or -1 for any other key; FromKeyValues uses it both to
// count parameters and to place them.
int TPCPEquationParameterDataset::Data::GetParameterIndex(const std::string& key) const {
  auto it = std::find(parameterNames.begin(), parameterNames.end(), key);
  return it == parameterNames.end() ? -1 : static_cast<int>(it - parameterNames.begin());
}

std::string TPCPEquationParameterDataset::Data::GetParameterName(int position) const {
  // An out-of-range position gives an empty name, which ToKeyValues takes as the end of the names.
  if (position < 0 || static_cast<std::size_t>(position) >= parameterNames.size()) return std::string();
  return parameterNames[static_cast<std::size_t>(position)];
}

// ---- Construction -------------------------------------------------------------------

TPCPEquationParameterDataset::TPCPEquationParameterDataset(int equationId, std::vector<std::string> parameterNames) try
    : data(std::move(parameterNames)), equationId(equationId), dbio(std::make_unique<TParameterDBIO>()) {
} catch (const std::exception&) {
  // A rejection from Data's constructor arrives here already wrapped and is wrapped again with the
  // equation number.
  RethrowAsLibraryError<TQWError>("while setting up the parameters of equation '" + ToString(equationId) + "'");
}

TPCPEquationParameterDataset::~TPCPEquationParameterDataset() {
  // Matches the two EnableLocation calls of SetCurrentComponent; both locations are disabled
  // unconditionally.
  dbio->DisableLocation(0);
  dbio->DisableLocation(1);
}

// ---- Record accessors ---------------------------------------------------------------

// The handler that makes an exception of the standard library (memory that ran out)
// leaving an accessor that copies texts or lists the library's own error.
#define QUELBAR_ACCESSOR_ERRORS \
  catch (const std::exception&) { \
    RethrowAsLibraryError<TQWError>("while handling the parameters of equation '" + ToString(equationId) + "'"); \
  }

void TPCPEquationParameterDataset::Reset() { data.Reset(); }

void TPCPEquationParameterDataset::SetComponent(int component) { data.component = component; }

void TPCPEquationParameterDataset::SetParameters(const std::vector<double>& parameters) try {
  data.parameters = parameters;
  // Keeps parameterCount in step with the list; resizing the list through GetParameters does not
  // update it, while ToKeyValues writes from the list's own size.
  data.parameterCount = static_cast<std::int32_t>(parameters.size());
} QUELBAR_ACCESSOR_ERRORS

void TPCPEquationParameterDataset::SetPressureRange(double Pmin, double Pmax) {
  data.Pmin = Pmin;
  data.Pmax = Pmax;
}

void TPCPEquationParameterDataset::SetTemperatureRange(double Tmin, double Tmax) {
  data.Tmin = Tmin;
  data.Tmax = Tmax;
}

void TPCPEquationParameterDataset::SetError(double error) { data.Error = error; }
void TPCPEquationParameterDataset::SetRStat(double rStat) { data.RStat = rStat; }
void TPCPEquationParameterDataset::SetPc(double Pc) { data.Pc = Pc; }
void TPCPEquationParameterDataset::SetTc(double Tc) { data.Tc = Tc; }
void TPCPEquationParameterDataset::SetCASN(int CASN) { data.CASN = CASN; }
void TPCPEquationParameterDataset::SetAuthor(const std::string& author) try {
  data.Author = author;
} QUELBAR_ACCESSOR_ERRORS
void TPCPEquationParameterDataset::SetSource(const std::string& source) try {
  data.Source = source;
} QUELBAR_ACCESSOR_ERRORS
void TPCPEquationParameterDataset::SetSourceFile(const std::string& sourceFile) try {
  data.SourceFile = sourceFile;
} QUELBAR_ACCESSOR_ERRORS
void TPCPEquationParameterDataset::SetComment(const std::string& comment) try {
  // The text passes through StoredComment first, so GetComment returns that stored form rather
  // than the argument.
  data.Comment = StoredComment(comment);
} QUELBAR_ACCESSOR_ERRORS

void TPCPEquationParameterDataset::SetDate(short day, short month, short year) {
  data.DateD = day;
  data.DateM = month;
  data.DateY = year;
}

void TPCPEquationParameterDataset::SetDIPPRNote(short note) { data.DIPPRNote = note; }

void TPCPEquationParameterDataset::AddAdditionalValue(const std::string& name, double value) try {
  // std::map::emplace does not replace: adding "k"=1 and then "k"=2 leaves 1.
  data.additionalValues.emplace(name, value);
} QUELBAR_ACCESSOR_ERRORS

void TPCPEquationParameterDataset::AddStringValue(const std::string& name, const std::string& value) try {
  // The name gets the "str" prefix, so AddStringValue("Note", ...) and GetStringValue("strNote")
  // meet on the same key.
  data.stringValues.emplace(StringValueKey(name), value);
} QUELBAR_ACCESSOR_ERRORS

int TPCPEquationParameterDataset::GetComponent() { return data.component; }
// Hands out the record's own list, so changes through it land directly in the record.
std::vector<double>& TPCPEquationParameterDataset::GetParameters() { return data.parameters; }

void TPCPEquationParameterDataset::GetPressureRange(double& Pmin, double& Pmax) {
  Pmin = data.Pmin;
  Pmax = data.Pmax;
}

void TPCPEquationParameterDataset::GetTemperatureRange(double& Tmin, double& Tmax) {
  Tmin = data.Tmin;
  Tmax = data.Tmax;
}

double TPCPEquationParameterDataset::GetError() { return data.Error; }
double TPCPEquationParameterDataset::GetRStat() { return data.RStat; }
double TPCPEquationParameterDataset::GetTc() { return data.Tc; }
double TPCPEquationParameterDataset::GetPc() { return data.Pc; }
int TPCPEquationParameterDataset::GetCASN() { return data.CASN; }
std::string TPCPEquationParameterDataset::GetAuthor() try {
  return data.Author;
} QUELBAR_ACCESSOR_ERRORS
std::string TPCPEquationParameterDataset::GetSource() try {
  return data.Source;
} QUELBAR_ACCESSOR_ERRORS
std::string TPCPEquationParameterDataset::GetSourceFile() try {
  return data.SourceFile;
} QUELBAR_ACCESSOR_ERRORS
std::string TPCPEquationParameterDataset::GetComment() try {
  return data.Comment;
} QUELBAR_ACCESSOR_ERRORS
std::string TPCPEquationParameterDataset::GetSourceAndComment() try {
  // Always joined with one space, so an empty comment leaves a trailing space.
  return data.Source + " " + data.Comment;
} QUELBAR_ACCESSOR_ERRORS

void TPCPEquationParameterDataset::GetDate(short& day, short& month, short& year) {
  day = data.DateD;
  month = data.DateM;
  year = data.DateY;
}

short TPCPEquationParameterDataset::GetDIPPRNote() { return data.DIPPRNote; }
int TPCPEquationParameterDataset::GetSetNum() { return data.setNum; }
// Component 0 stands for none; FromKeyValues sets 0 when the source lists no components.
bool TPCPEquationParameterDataset::HasComponent() { return data.component != 0; }

std::string TPCPEquationParameterDataset::EquationSuffix() const {
  return " (Equation " + ToString(equationId) + ").";
}

double TPCPEquationParameterDataset::GetAdditionalValue(const std::string& name) try {
  auto it = data.additionalValues.find(name);
  // Unlike HasAdditionalValue, a missing name throws, so check with HasAdditionalValue when a name
  // may be absent.
  if (it == data.additionalValues.end()) throw TQWError("Additional value \"" + name + "\" not stored" + EquationSuffix());
  return it->second;
} QUELBAR_ACCESSOR_ERRORS

bool TPCPEquationParameterDataset::HasAdditionalValue(const std::string& name) {
  return data.additionalValues.count(name) != 0;
}

std::map<std::string, double>& TPCPEquationParameterDataset::GetAdditionalValues() { return data.additionalValues; }

std::string TPCPEquationParameterDataset::GetStringValue(const std::string& name) try {
  const std::string key = StringValueKey(name);
  auto it = data.stringValues.find(key);
  // The message names the prefixed key, so a lookup of "Note" reports "strNote".
  if (it == data.stringValues.end()) throw TQWError("string value \"" + key + "\" not stored" + EquationSuffix());
  return it->second;
} QUELBAR_ACCESSOR_ERRORS

// ---- Conversions --------------------------------------------------------------------

bool TPCPEquationParameterDataset::FromKeyValues(TParameterDataset& source) try {
  // Starts from an empty record so that fields absent from the source read as zero or empty rather
  // than carrying over.
  data.Reset();
  const KeyValuePairs& pairs = source.GetKeyValuePairs();
  // Counts the pairs that name a parameter; with names {A,B,C}, a source holding A and B gives 2
  // slots.
  data.parameterCount = static_cast<std::int32_t>(
      std::count_if(pairs.begin(), pairs.end(), [this](const auto& pair) { return data.GetParameterIndex(pair.first) >= 0; }));
  data.parameters.assign(static_cast<std::size_t>(data.parameterCount), 0.0);
  data.additionalValues.clear();
  // The set number comes from the current selection, not from source.
  data.setNum = GetCurrentSetNum();

  for (const auto& [key, value] : pairs) {
    // Converted for every pair, but the number is used only for parameters and additional values;
    // string values keep the raw text.
    const double number = StrToDoubleLeading(value);
    const int index = data.GetParameterIndex(key);
    if (index >= 0) {
      // A parameter stored without one before it has no place in the list.
      if (index >= data.parameterCount)
        throw TQWError("Parameter \"" + key + "\" stored without the parameters before it" + EquationSuffix());
      // With names {A,B,C}, a source holding A and C counts 2 slots, so C's index 2 throws above,
      // while A and B fill slots 0 and 1.
      data.parameters[static_cast<std::size_t>(index)] = number;
    } else if (IsFieldKey(key)) {
      // Read below, each in its own form.
    } else if (IsStringValueKey(key)) {
      data.stringValues.emplace(key, value);
    } else {
      // Every other key lands here, including EQID, COUNT, the component keys and other
      // bookkeeping of the stored set, which ToKeyValues later filters with
      // IsKeptOutOfAdditionalValues.
      data.additionalValues.emplace(key, number);
    }
  }

  std::string text;
  // A missing field keeps its reset value, while text that is present goes through the checked
  // conversion.
  if (source.TryGetValue("Tmin", text)) data.Tmin = StrToDoubleChecked(text);
  if (source.TryGetValue("Tmax", text)) data.Tmax = StrToDoubleChecked(text);
  if (source.TryGetValue("Pmin", text)) data.Pmin = StrToDoubleChecked(text);
  if (source.TryGetValue("Pmax", text)) data.Pmax = StrToDoubleChecked(text);
  if (source.TryGetValue("DateD", text)) data.DateD = static_cast<std::int16_t>(StrToIntChecked(text));
  if (source.TryGetValue("DateM", text)) data.DateM = static_cast<std::int16_t>(StrToIntChecked(text));
  if (source.TryGetValue("DateY", text)) data.DateY = static_cast<std::int16_t>(StrToIntChecked(text));
  // ToKeyValues writes the author under "User"; a set read back keeps its author.
  data.Author = source.GetValue("Author");
  if (data.Author.empty()) data.Author = source.GetValue("User");
  if (source.TryGetValue("Source", text)) data.Source = text;
  if (source.TryGetValue("SourceFile", text)) data.SourceFile = text;
  if (source.TryGetValue("Comment", text)) data.Comment = text;
  // CASN comes from CASN1 alone, matching what ToKeyValues writes.
  if (source.TryGetValue("CASN1", text)) data.CASN = StrToLongLeading(text);
  if (source.TryGetValue("Error", text)) data.Error = StrToDoubleChecked(text);
  if (source.TryGetValue("RStat", text)) data.RStat = StrToDoubleChecked(text);
  if (source.TryGetValue("Tc", text)) data.Tc = StrToDoubleChecked(text);
  if (source.TryGetValue("Pc", text)) data.Pc = StrToDoubleDef(text, 0.0);
  if (source.TryGetValue("DIPPRNote", text)) data.DIPPRNote = static_cast<std::int16_t>(StrToIntChecked(text));

  const std::vector<int> components = source.GetComponents();
  // Only the first listed component is kept, so a set for several components loads as its first.
  data.component = components.empty() ? 0 : components.front();
  return true;
} catch (const std::out_of_range&) {
  // Range errors pass unchanged, so a caller sees std::out_of_range rather than a library error;
  // every other exception gets the loading context.
  throw;
} catch (const std::exception&) {
  RethrowAsLibraryError<TQWError>("while loading the parameters of equation '" + ToString(equationId) + "'");
}

void TPCPEquationParameterDataset::Put(TParameterDataset& target, const std::string& key,
                                       const std::string& value) const {
  // A key or text the text record would split or misread must not reach the file:
  // a line feed in a source could otherwise plant a key of its own.
  if (!TCustomParameterDataset::CanCarryKey(key))
    throw TQWError("Can't store the key \"" + key + "\": a key holds no \"=\" or line feed and does not begin with \"@\"" +
                   EquationSuffix());
  if (!TCustomParameterDataset::CanCarryValue(value))
    throw TQWError("Can't store the text of \"" + key + "\": it holds a line feed" + EquationSuffix());
  target.SetValue(key, value);
}

void TPCPEquationParameterDataset::Put(TParameterDataset& target, const std::string& key, double value) const {
  // Infinities and NaN would read back as 0 or fail to read at all.
  if (!std::isfinite(value))
    throw TQWError("Can't store \"" + key + "\": " + ToString(value) + " is not a finite number" + EquationSuffix());
  // Goes through the text overload, so the key checks apply to numbers too.
  Put(target, key, ToString(value));
}

bool TPCPEquationParameterDataset::ToKeyValues(int equationId, TParameterDataset& target) try {
  // The target is emptied first, so keys of an earlier set do not survive; if a later check
  // throws, the target keeps what was written up to that point.
  target.RemoveAll();
  target.SetEqID(equationId);
  // Component 7 gives C1=7 and COUNT=1; component 0 is written as C1=0.
  SetComponentKeys(target, {data.component});

  if (data.parameters.empty()) throw TQWError("Parameters not given.");
  for (std::size_t i = 0; i < data.parameters.size(); ++i) {
    const std::string name = data.GetParameterName(static_cast<int>(i));
    // Values beyond the last name are dropped without error at the first position that has no
    // name.
    if (name.empty()) break;
    Put(target, name, data.parameters[i]);
  }

  // A zero-width range fails, including the reset state where both are 0; a reversed range with
  // Tmin above Tmax passes.
  if (data.Tmax - data.Tmin == 0.0) throw TQWError("Temperature range not given.");
  Put(target, "Tmin", data.Tmin);
  Put(target, "Tmax", data.Tmax);
  // Pressure is optional: both bounds are written only when Pmax exceeds Pmin, so Pmin=Pmax=0
  // writes neither.
  if (data.Pmax - data.Pmin > 0.0) {
    Put(target, "Pmin", data.Pmin);
    Put(target, "Pmax", data.Pmax);
  }

  for (const auto& [name, value] : data.additionalValues)
    if (!IsKeptOutOfAdditionalValues(name)) Put(target, name, value);
  for (const auto& [key, value] : data.stringValues) Put(target, key, value);

  // A day or month below 1 or a year below 2 counts as no date; Store fills in today's date before
  // calling here.
  if (data.DateD < 1 || data.DateM < 1 || data.DateY < 2) throw TQWError("Date not given.");
  Put(target, "DateD", ToString(data.DateD));
  Put(target, "DateM", ToString(data.DateM));
  Put(target, "DateY", ToString(data.DateY));

  if (data.Author.empty()) throw TQWError("Author not given.");
  // Written as "User", which FromKeyValues reads when "Author" is absent.
  Put(target, "User", data.Author);
  if (data.Source.empty()) throw TQWError("Source not given");
  Put(target, "Source", data.Source);
  if (!data.SourceFile.empty()) Put(target, "SourceFile", data.SourceFile);
  // Written even when empty, unlike SourceFile.
  Put(target, "Comment", data.Comment);

  // Optional values are written only when non-zero, so a zero Error or Tc is simply left out and
  // reads back as zero.
  if (data.CASN != 0) Put(target, "CASN1", ToString(data.CASN));
  if (data.Error != 0.0) Put(target, "Error", data.Error);
  if (data.RStat != 0.0) Put(target, "RStat", data.RStat);
  if (data.Tc != 0.0) Put(target, "Tc", data.Tc);
  if (data.Pc != 0.0) Put(target, "Pc", data.Pc);
  if (data.DIPPRNote != 0) Put(target, "DIPPRNote", ToString(data.DIPPRNote));

  // Marks the new set with flag 1, the flag SelectRecommended prefers.
  target.SetAutoSelect(1);
  return true;
} catch (const std::out_of_range&) {
  throw;
} catch (const std::exception&) {
  RethrowAsLibraryError<TQWError>("while storing the parameters of equation '" + ToString(equationId) + "'");
}

void TPCPEquationParameterDataset::SetComponentKeys(TParameterDataset& target, const std::vector<int>& components) {
  // Existing component keys are removed before numbering starts at C1.
  target.RemoveComponents();
  for (std::size_t k = 0; k < components.size(); ++k) target.SetValue("C" + ToString(k + 1), ToString(components[k]));
  // COUNT is the list size, e.g. {3,5} gives C1=3, C2=5, COUNT=2.
  target.SetValue("COUNT", ToString(components.size()));
}

// ---- Searching and choosing ---------------------------------------------------------

bool TPCPEquationParameterDataset::Load(int component, bool force) try {
  data.Reset();
  current.RemoveAll();
  // When no set can be chosen the record stays reset and false is returned; otherwise the result
  // of FromKeyValues is returned.
  if (!SetCurrentComponent(component, force)) return false;
  return FromKeyValues(current);
} catch (const std::out_of_range&) {
  throw;
} catch (const std::exception&) {
  RethrowAsLibraryError<TQWError>("while loading the parameters of equation '" + ToString(equationId) + "'");
}

bool TPCPEquationParameterDataset::SetCurrentComponent(int component, bool force) try {
  // Repeated calls with the same component reuse the found sets; force makes a new query.
  if (component != lastComponent || force) {
    datasets.clear();
    dbio->EnableLocation(0);
    dbio->EnableLocation(1);
    // Both locations are enabled before the query.
    datasets = dbio->FindDatasets({component}, equationId);
  }
  // Selection runs even without a new query, so current is rebuilt from the cached list each time.
  lastComponent = component;
  return SelectRecommended();
} catch (const std::out_of_range&) {
  throw;
} catch (const std::exception&) {
  RethrowAsLibraryError<TQWError>("while loading the parameters of equation '" + ToString(equationId) + "'");
}

bool TPCPEquationParameterDataset::SelectRecommended() try {
  current.RemoveAll();
  // A single set is taken whatever its flag.
  if (datasets.size() == 1) {
    current.Assign(datasets.front());
  } else {
    for (TParameterDataset& dataset : datasets) {
      const std::uint8_t flag = dataset.GetAutoSelect();
      // Among several sets, the first flagged 1 wins at once, otherwise the first flagged 0 is
      // kept, and sets with any other flag are never chosen: flags [0,2,1] choose the third, [2,0]
      // the second and [2,3] none.
      if (flag == 1) {
        current.Assign(dataset);
        break;
      }
      if (flag == 0 && current.IsEmpty()) current.Assign(dataset);
    }
  }
  return !current.IsEmpty();
} catch (const std::out_of_range&) {
  throw;
} catch (const std::exception&) {
  RethrowAsLibraryError<TQWError>("while loading the parameters of equation '" + ToString(equationId) + "'");
}

int TPCPEquationParameterDataset::GetDatasetCount() { return static_cast<int>(datasets.size()); }

std::list<std::pair<std::string, std::string>> TPCPEquationParameterDataset::GetCurrentKeyValues() try {
  const KeyValuePairs& pairs = current.GetKeyValuePairs();
  // Copies the pairs into a new list, so later changes to current do not reach it.
  return {pairs.begin(), pairs.end()};
} QUELBAR_ACCESSOR_ERRORS

std::string TPCPEquationParameterDataset::GetCurrentText() try {
  return current.GetAsText();
} QUELBAR_ACCESSOR_ERRORS
std::uint8_t TPCPEquationParameterDataset::GetCurrentAutoSelect() { return current.GetAutoSelect(); }
int TPCPEquationParameterDataset::GetCurrentSetNum() { return current.GetSetNum(); }
int TPCPEquationParameterDataset::GetCurrentLocation() { return current.GetLocation(); }

bool TPCPEquationParameterDataset::SelectDataset(const TParameterDataset& dataset) try {
  current.Assign(dataset);
  // Takes any set, whether or not it is in datasets, and does not parse it; FromKeyValues must
  // follow before the getters reflect it.
  return !current.IsEmpty();
} QUELBAR_ACCESSOR_ERRORS

void TPCPEquationParameterDataset::SelectDatasetAt(int index) try {
  // With no sets found the call does nothing, leaving current and the record unchanged.
  if (datasets.empty()) return;
  // A negative index turns into a huge one and fails the range check like any other.
  current.Assign(datasets.at(static_cast<std::size_t>(index)));
  // The boolean result is dropped; failures reach the caller only as exceptions.
  FromKeyValues(current);
} catch (const std::out_of_range&) {
  throw;
} catch (const std::exception&) {
  RethrowAsLibraryError<TQWError>("while loading the parameters of equation '" + ToString(equationId) + "'");
}

void TPCPEquationParameterDataset::RemoveAllDatasets() {
  datasets.clear();
  // The record in data stays as it was.
  current.RemoveAll();
}

// ---- Storing ------------------------------------------------------------------------

bool TPCPEquationParameterDataset::Store(int component, int location) try {
  // The component is set before any check, so it stays changed even if storing fails.
  data.component = component;
  // If any of the three parts is invalid, all three are replaced: day 15 with month 0 becomes
  // today's day, month and year.
  if (data.DateD < 1 || data.DateM < 1 || data.DateY < 2) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    data.DateD = static_cast<std::int16_t>(local.tm_mday);
    // tm_mon counts from 0 and tm_year from 1900, hence the offsets.
    data.DateM = static_cast<std::int16_t>(local.tm_mon + 1);
    data.DateY = static_cast<std::int16_t>(local.tm_year + 1900);
  }
  // The author falls back to the current user's name; an author already given is kept.
  if (data.Author.empty()) SetAuthor(CurrentUserName());
  TParameterDataset dataset;
  // The result is ignored, since every failure of ToKeyValues arrives as an exception.
  ToKeyValues(equationId, dataset);
  return SaveDataset(component, dataset, location);
} catch (const std::out_of_range&) {
  throw;
} catch (const std::exception&) {
  RethrowAsLibraryError<TQWError>("while storing the parameters of equation '" + ToString(equationId) + "'");
}

// The component argument is not used; the set already carries its component keys from ToKeyValues.
bool TPCPEquationParameterDataset::SaveDataset(int /*component*/, TParameterDataset& dataset, int location) try {
  // Mode 2: the new set takes the recommended mark from the set that held it.
  return dbio->AddDataset(location, dataset, 2) != 0;
} catch (const std::out_of_range&) {
  throw;
} catch (const std::exception&) {
  RethrowAsLibraryError<TQWError>("while storing the parameters of equation '" + ToString(equationId) + "'");
}

#undef QUELBAR_ACCESSOR_ERRORS

}  // namespace quelbar
