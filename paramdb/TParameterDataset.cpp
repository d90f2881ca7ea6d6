/*
 * Implements the typed accessors of a parameter data set on top of the text key/value pairs of
 * TCustomParameterDataset: each getter finds a key and converts its text, and each setter writes
 * text back. Reserved key names and the component keys C1..Cn are formed here, and
 * RemoveComponents and GetNonReservedKeys depend on how COUNT bounds those keys. Copies go through
 * Assign, while moves hand over only the pairs and leave the source empty. Comment line breaks are
 * stored as the byte 0x1F so that a stored value stays on one line.
 */
#include "paramdb/TParameterDataset.h"

#include "services/StringConversions.h"
#include "services/TQWError.h"

namespace quelbar {

namespace {

const char* const kSetNum = "SETNUM";
const char* const kLocation = "LOCATION";
const char* const kEqID = "EQID";
const char* const kAutoSelect = "AUTOSELECT";
const char* const kCount = "COUNT";
const char* const kUser = "User";
const char* const kDateD = "DateD";
const char* const kDateM = "DateM";
const char* const kDateY = "DateY";
const char* const kComment = "Comment";
const char* const kSource = "Source";
const char* const kAuthor = "Author";
const char* const kVOSK = "VOSK";
const char kLineBreakMark[] = "\x1F";

// Builds keys in the form IsComponentKeyUpTo accepts, for example position 3 gives "C3", with no
// leading zeros.
std::string ComponentKey(std::uint64_t position) { return "C" + ToString(position); }

// Whether key is a component key C1..Cn as they are written: the position in decimal
// without leading zeros.
bool IsComponentKeyUpTo(const std::string& key, std::uint32_t n) {
  // At most 10 digits after 'C', so position stays below 10^10 and the uint64 cannot overflow; a
  // leading '0' rejects keys such as "C01". For example, "C12" with n 5 parses to 12 and is
  // refused.
  if (key.size() < 2 || key.size() > 11 || key[0] != 'C' || key[1] == '0') return false;
  std::uint64_t position = 0;
  for (std::size_t i = 1; i < key.size(); ++i) {
    if (key[i] < '0' || key[i] > '9') return false;
    position = position * 10 + std::uint64_t(key[i] - '0');
  }
  return position <= n;
}

}  // namespace

std::set<std::string> MakeReservedKeys() {
  return {kSetNum, kLocation, kEqID, kAutoSelect, kCount, kUser, kDateD,
          kDateM,  kDateY,    kComment, kSource,  kAuthor, kVOSK};
}

// Built once at static initialisation; GetReservedKeys and GetNonReservedKeys both read this one
// set.
const std::set<std::string> ReservedKeySet = MakeReservedKeys();

TParameterDataset::TParameterDataset(const std::string& text) : TCustomParameterDataset(text) {}

TParameterDataset::TParameterDataset(const TParameterDataset& other) : TCustomParameterDataset() { Assign(other); }

TParameterDataset& TParameterDataset::operator=(const TParameterDataset& other) {
  if (this != &other) Assign(other);
  return *this;
}

// The new object starts with no pairs, so the swap leaves the source empty.
TParameterDataset::TParameterDataset(TParameterDataset&& other) noexcept : TCustomParameterDataset() {
  pairs.swap(other.pairs);
}

TParameterDataset& TParameterDataset::operator=(TParameterDataset&& other) noexcept {
  if (this != &other) {
    // As a copy: only the pairs change hands.
    pairs = std::move(other.pairs);
    // A moved-from map is only valid, not guaranteed empty; clearing it makes the source empty as
    // the header promises.
    other.pairs.clear();
  }
  return *this;
}

TParameterDataset::~TParameterDataset() = default;

const std::set<std::string>& TParameterDataset::GetReservedKeys() { return ReservedKeySet; }

int TParameterDataset::GetOptionalInteger(const std::string& key) {
  return HasKey(key) ? StrToLongLeading(GetValue(key)) : -1;
}

int TParameterDataset::GetSetNum() { return GetOptionalInteger(kSetNum); }
void TParameterDataset::SetSetNum(int setNum) { SetValue(kSetNum, ToString(setNum)); }
void TParameterDataset::RemoveSetNum() { RemoveKey(kSetNum); }
int TParameterDataset::GetLocation() { return GetOptionalInteger(kLocation); }
void TParameterDataset::SetLocation(int location) { SetValue(kLocation, ToString(location)); }
void TParameterDataset::RemoveLocation() { RemoveKey(kLocation); }
int TParameterDataset::GetEqID() { return GetOptionalInteger(kEqID); }
void TParameterDataset::SetEqID(int eqID) { SetValue(kEqID, ToString(eqID)); }
void TParameterDataset::RemoveEqID() { RemoveKey(kEqID); }

int TParameterDataset::GetCount() {
  // SETNUM is absent on a set that has not been stored, so the message then shows -1.
  if (!HasKey(kCount)) throw TParameterDatasetError("Component COUNT not given [DS: " + ToString(GetSetNum()) + "]");
  return StrToLongLeading(GetValue(kCount));
}

void TParameterDataset::ReadComponents(std::vector<int>& components) {
  // A negative COUNT becomes a huge unsigned bound, for example -1 gives 4294967295. k is 64-bit
  // so that k <= n still ends when n is the uint32 maximum, and COUNT 0 reads nothing.
  const auto n = static_cast<std::uint32_t>(GetCount());
  // Ends at the first missing key at the latest, so a huge COUNT stays bounded.
  for (std::uint64_t k = 1; k <= n; ++k) {
    const std::string key = ComponentKey(k);
    if (!HasKey(key)) throw TParameterDatasetError("Not enough components specified!");
    components.push_back(StrToLongLeading(GetValue(key)));
  }
}

std::vector<int> TParameterDataset::GetComponents() {
  std::vector<int> components;
  ReadComponents(components);
  return components;
}

void TParameterDataset::RemoveComponents() {
  // The early return avoids the throw GetCount would raise for a missing COUNT.
  if (!HasKey(kCount)) return;
  const auto n = static_cast<std::uint32_t>(GetCount());
  // Looks at the keys present rather than counting to n, which may be 4294967295.
  std::vector<std::string> doomed;
  // The keys are collected before any is removed, so the pairs are not changed while they are
  // being walked.
  for (const auto& pair : GetKeyValuePairs())
    if (IsComponentKeyUpTo(pair.first, n)) doomed.push_back(pair.first);
  for (const std::string& key : doomed) RemoveKey(key);
  RemoveKey(kCount);
}

std::uint8_t TParameterDataset::GetAutoSelect() {
  KeyValuePairs::iterator position;
  // The match is exact and case-sensitive: "TRUE" or any other text reads as 0, the same as an
  // absent key.
  if (!Find(kAutoSelect, position)) return 0;
  if (position->second == "true") return 1;
  if (position->second == "false") return 2;
  return 0;
}

void TParameterDataset::SetAutoSelect(const std::uint8_t& value) {
  // Only 1 writes "true", so 2 or any other non-zero value writes "false".
  if (value == 0)
    RemoveAutoSelect();
  else
    SetValue(kAutoSelect, value == 1 ? "true" : "false");
}

void TParameterDataset::RemoveAutoSelect() { RemoveKey(kAutoSelect); }

std::string TParameterDataset::GetUser() { return GetValue(kUser); }
void TParameterDataset::SetUser(const std::string& user) { SetValue(kUser, user); }
void TParameterDataset::RemoveUser() { RemoveKey(kUser); }

bool TParameterDataset::GetDate(unsigned short& day, unsigned short& month, unsigned short& year) {
  bool found = true;
  struct Field {
    const char* key;
    unsigned short& value;
  };
  // Field holds references, so writing through the by-value copy still sets the caller's variable.
  // Once a key is missing, the && stops later lookups and leaves the remaining variables
  // untouched.
  for (Field field : {Field{kDateD, day}, Field{kDateM, month}, Field{kDateY, year}}) {
    KeyValuePairs::iterator position;
    found = found && Find(field.key, position);
    if (found) field.value = StrToUShortDef(position->second, field.value);
  }
  return found;
}

std::string TParameterDataset::GetDateText() {
  unsigned short day = 0, month = 0, year = 0;
  if (!GetDate(day, month, year)) return std::string();
  // Only month and day are padded, so year 7, month 3 and day 12 give "7-03-12".
  auto twoDigits = [](unsigned short v) { return (v < 10 ? "0" : "") + ToString(v); };
  return ToString(year) + "-" + twoDigits(month) + "-" + twoDigits(day);
}

void TParameterDataset::SetDate(unsigned short day, unsigned short month, unsigned short year) {
  SetValue(kDateD, ToString(day));
  SetValue(kDateM, ToString(month));
  SetValue(kDateY, ToString(year));
}

void TParameterDataset::RemoveDate() {
  RemoveKey(kDateD);
  RemoveKey(kDateM);
  RemoveKey(kDateY);
}

// Every mark comes back as CR LF, so a comment stored with lone LFs is returned with CR LF breaks.
std::string TParameterDataset::GetComment() { return Replace(GetValue(kComment), kLineBreakMark, "\r\n", true); }

// For example, "a\r\nb\nc" becomes "a", mark, "b", mark, "c", and GetComment turns each mark back
// into CR LF.
std::string StoredComment(const std::string& comment) {
  // CR LF first, so that a pair becomes one mark rather than two.
  std::string oneLine = Replace(comment, "\r\n", kLineBreakMark, true);
  oneLine = Replace(oneLine, "\r", kLineBreakMark, true);
  return Replace(oneLine, "\n", kLineBreakMark, true);
}

void TParameterDataset::SetComment(const std::string& comment) { SetValue(kComment, StoredComment(comment)); }

void TParameterDataset::RemoveComment() { RemoveKey(kComment); }

std::string TParameterDataset::GetSource() { return GetValue(kSource); }
void TParameterDataset::SetSource(const std::string& source) { SetValue(kSource, source); }
void TParameterDataset::RemoveSource() { RemoveKey(kSource); }
std::string TParameterDataset::GetAuthor() { return GetValue(kAuthor); }
void TParameterDataset::SetAuthor(const std::string& author) { SetValue(kAuthor, author); }
void TParameterDataset::RemoveAuthor() { RemoveKey(kAuthor); }

std::int32_t TParameterDataset::GetVOSK() { return StrToLongChecked(GetValue(kVOSK)); }
void TParameterDataset::SetVOSK(int vosk) { SetValue(kVOSK, ToString(vosk)); }
void TParameterDataset::RemoveVOSK() { RemoveKey(kVOSK); }

TSetNumAndLocation TParameterDataset::GetSetNumAndLocation() {
  TSetNumAndLocation result;
  result.setNum = GetSetNum();
  // An absent LOCATION stays -1 after the narrowing to int16.
  result.location = static_cast<std::int16_t>(GetLocation());
  return result;
}

void TParameterDataset::SetSetNumAndLocation(int setNumber, int location) {
  SetSetNum(setNumber);
  SetLocation(location);
}

KeyValuePairs TParameterDataset::GetNonReservedKeys() {
  KeyValuePairs result;
  for (const auto& [key, value] : GetKeyValuePairs()) {
    if (ReservedKeySet.count(key)) continue;
    // Any key starting with 'C' calls GetCount here, so it throws when COUNT is missing. Text
    // after 'C' that is not a number parses as 1000000 and is kept unless COUNT reaches that
    // value. With COUNT 3, "C2" is skipped and "C7" is kept. A negative COUNT cast to unsigned
    // skips every numeric C-key.
    if (!key.empty() && key[0] == 'C' &&
        StrToULongDef(key.substr(1), 1000000) <= static_cast<std::uint32_t>(GetCount()))
      continue;
    result.emplace(key, value);
  }
  return result;
}

}  // namespace quelbar
