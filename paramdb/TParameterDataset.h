// One data set of the parameter database: a key/value data set in which thirteen
// reserved keys and the component keys C1..Cn have fixed meanings, read and written
// through typed accessors. Every value stays text in the map; the accessors convert
// on each call, so a value set through SetValue is seen by them at once.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "paramdb/TCustomParameterDataset.h"

namespace quelbar {

// A new set holding the thirteen reserved keys.
std::set<std::string> MakeReservedKeys();
extern const std::set<std::string> ReservedKeySet;

// The comment as it is stored: every line break (CR LF, lone CR, lone LF) becomes the
// byte 0x1F, so that it stays on one line of the text record.
std::string StoredComment(const std::string& comment);

// The most component keys C1..Cn a record text of textBytes bytes can hold: one line
// for each, at least the key itself, and a line feed after all but the last.
constexpr std::uint32_t MostComponentKeys(std::int64_t textBytes) {
  std::uint32_t keys = 0;
  std::int64_t used = -1;  // the last line needs no line feed
  for (std::int64_t k = 1;; ++k) {
    std::int64_t digits = 1;
    for (std::int64_t rest = k; rest >= 10; rest /= 10) ++digits;
    if (used + 2 + digits > textBytes) return keys;
    used += 2 + digits;
    ++keys;
  }
}

// The most components a stored set can have, its record text being at most
// TBasicKeyValueDBDataset::kMaxRecordLength bytes.
constexpr std::uint32_t kMostComponentsPerSet = MostComponentKeys(TBasicKeyValueDBDataset::kMaxRecordLength);

struct TSetNumAndLocation {
  std::int32_t setNum = -1;
  std::int16_t location = -1;
};

// A value: copies are independent and the object refers to nothing else. Errors: the
// component accessors throw TParameterDatasetError for a missing COUNT or component
// key, GetVOSK TQWError for a value that is no number; the other typed reads report no
// error for malformed numbers. One thread at a time per object.
class TParameterDataset : public TCustomParameterDataset {
 public:
  TParameterDataset() = default;
  explicit TParameterDataset(const std::string& text);
  // Copies carry the key/value pairs only; the raw record text starts empty.
  TParameterDataset(const TParameterDataset& other);
  TParameterDataset& operator=(const TParameterDataset& other);
  // Moves carry the pairs as copies do, without copying them; the source is left empty.
  TParameterDataset(TParameterDataset&& other) noexcept;
  TParameterDataset& operator=(TParameterDataset&& other) noexcept;
  ~TParameterDataset() override;

  virtual const std::set<std::string>& GetReservedKeys();

  // -1 when the key is missing; otherwise the leading decimal number of the text as
  // strtol reads it, saturated to 32 bits (12abc gives 12, abc or nothing gives 0).
  virtual int GetSetNum();
  virtual void SetSetNum(int setNum);
  virtual void RemoveSetNum();
  virtual int GetLocation();
  virtual void SetLocation(int location);
  virtual void RemoveLocation();
  virtual int GetEqID();
  virtual void SetEqID(int eqID);
  virtual void RemoveEqID();

  // Throws TParameterDatasetError "Component COUNT not given [DS: <set number>]"
  // when COUNT is missing.
  virtual int GetCount();
  // The numbers of C1..Cn, n being COUNT taken as unsigned. Throws
  // TParameterDatasetError "Not enough components specified!" at a missing key.
  virtual std::vector<int> GetComponents();
  // Removes C1..Cn and COUNT; nothing when COUNT is missing.
  virtual void RemoveComponents();

  // 0 not given, 1 recommended ("true"), 2 not recommended ("false").
  virtual std::uint8_t GetAutoSelect();
  // 0 removes the key, 1 stores "true", anything else "false".
  virtual void SetAutoSelect(const std::uint8_t& value);
  virtual void RemoveAutoSelect();

  virtual std::string GetUser();
  virtual void SetUser(const std::string& user);
  virtual void RemoveUser();

  // True when DateD, DateM and DateY are all present. Fields are read in that order up
  // to the first missing key; a text that is no unsigned number leaves its variable.
  virtual bool GetDate(unsigned short& day, unsigned short& month, unsigned short& year);
  // year-MM-DD, or empty when a date key is missing.
  virtual std::string GetDateText();
  virtual void SetDate(unsigned short day, unsigned short month, unsigned short year);
  virtual void RemoveDate();

  // Line breaks are stored as the byte 0x1F and given back as CR LF.
  virtual std::string GetComment();
  virtual void SetComment(const std::string& comment);
  virtual void RemoveComment();

  virtual std::string GetSource();
  virtual void SetSource(const std::string& source);
  virtual void RemoveSource();
  virtual std::string GetAuthor();
  virtual void SetAuthor(const std::string& author);
  virtual void RemoveAuthor();

  // Throws TQWError when VOSK is missing or not a whole integer.
  virtual std::int32_t GetVOSK();
  virtual void SetVOSK(int vosk);
  virtual void RemoveVOSK();

  virtual TSetNumAndLocation GetSetNumAndLocation();
  virtual void SetSetNumAndLocation(int setNumber, int location);

  // The pairs whose keys are neither reserved nor component keys Ck with k <= COUNT.
  virtual KeyValuePairs GetNonReservedKeys();

  // Appends the component numbers to components; those appended before a failure stay.
  void ReadComponents(std::vector<int>& components);

 private:
  int GetOptionalInteger(const std::string& key);
};

}  // namespace quelbar
