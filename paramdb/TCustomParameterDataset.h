// A data set whose content is a key/value map, stored as a text record:
//   @BEGIN LF, one "key=value" LF per pair in key order, @END LF.
#pragma once

#include <istream>
#include <map>
#include <string>
#include <string_view>

#include "paramdb/TBasicKeyValueDBDataset.h"

namespace quelbar {

using KeyValuePairs = std::map<std::string, std::string>;

class TCustomParameterDataset : public TBasicKeyValueDBDataset {
 public:
  TCustomParameterDataset() = default;
  explicit TCustomParameterDataset(const std::string& textRecord);

  // The base read, then ParseText; on false or a throw the map stays as it was.
  bool ReadRecord(FStream& stream) override;
  // ToText, SetText, then the base write. A map the text record cannot carry
  // (see CanCarry) is refused: false, nothing written.
  bool WriteRecord(FStream& stream) override;
  virtual void ParseText(const std::string& text);
  virtual void ParseStream(std::istream& in);
  virtual std::string ToText();
  virtual void Assign(const TCustomParameterDataset& other);
  virtual bool Find(const std::string& key, KeyValuePairs::iterator& position);
  ~TCustomParameterDataset() override;
  virtual std::string GetAsText();
  virtual void SetAsText(const std::string& text);
  // An empty value erases the key.
  virtual void SetValue(const std::string& key, const std::string& value);
  virtual std::string GetValue(const std::string& key);
  virtual bool TryGetValue(const std::string& key, std::string& value);
  virtual void RemoveKey(const std::string& key);
  virtual bool HasKey(const std::string& key);
  virtual bool IsEmpty();
  virtual void RemoveAll();
  virtual KeyValuePairs& GetKeyValuePairs();
  // The pairs, for a reader that holds the set as const.
  const KeyValuePairs& Pairs() const { return pairs; }

  // Whether a pair survives a text record unchanged: a key without "=" or LF that
  // does not begin with "@", and a value without LF.
  // Hands visit every pair of a text record as ParseText takes them, in record order (a
  // later pair of a key overrides an earlier one), without building the map.
  using PairVisitor = void (*)(void* context, std::string_view key, std::string_view value);
  static void VisitPairs(std::string_view text, PairVisitor visit, void* context);

  static bool CanCarryKey(const std::string& key);
  static bool CanCarryValue(const std::string& value);
  bool CanCarry() const;

 protected:
  KeyValuePairs pairs;
};

}  // namespace quelbar
