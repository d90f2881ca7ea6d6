#include "paramdb/TCustomParameterDataset.h"

#include <sstream>

namespace quelbar {

TCustomParameterDataset::TCustomParameterDataset(const std::string& textRecord) { ParseText(textRecord); }

TCustomParameterDataset::~TCustomParameterDataset() = default;

bool TCustomParameterDataset::ReadRecord(FStream& stream) {
  if (!TBasicKeyValueDBDataset::ReadRecord(stream)) return false;
  ParseText(text);
  return true;
}

bool TCustomParameterDataset::WriteRecord(FStream& stream) {
  // The format has no escaping: such a pair would add, cut or override keys on reading.
  if (!CanCarry()) return false;
  SetText(ToText());
  return TBasicKeyValueDBDataset::WriteRecord(stream);
}

void TCustomParameterDataset::ParseText(const std::string& recordText) {
  std::istringstream in(recordText);
  ParseStream(in);
}

namespace {
bool EndsWord(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

void TCustomParameterDataset::ParseStream(std::istream& in) {
  RemoveAll();
  bool inBlock = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line == "@END") break;
    if (line == "@BEGIN") {
      inBlock = true;
      continue;
    }
    if (!inBlock) continue;
    if (line[0] == '@') {
      std::size_t end = 1;
      while (end < line.size() && !EndsWord(line[end])) ++end;
      std::string word = line.substr(0, end);
      if (word == "@BEGIN" || word == "@END") continue;
      pairs[word.substr(1)] = line.substr(end);
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string::npos)
      pairs[line] = std::string();
    else
      pairs[line.substr(0, eq)] = line.substr(eq + 1);
  }
}

std::string TCustomParameterDataset::ToText() {
  std::string out = "@BEGIN\n";
  for (const auto& [key, value] : pairs) {
    out += key;
    out += '=';
    out += value;
    out += '\n';
  }
  out += "@END\n";
  return out;
}

void TCustomParameterDataset::Assign(const TCustomParameterDataset& other) { pairs = other.pairs; }

bool TCustomParameterDataset::Find(const std::string& key, KeyValuePairs::iterator& position) {
  position = pairs.find(key);
  return position != pairs.end();
}

std::string TCustomParameterDataset::GetAsText() { return ToText(); }

void TCustomParameterDataset::SetAsText(const std::string& recordText) { ParseText(recordText); }

void TCustomParameterDataset::SetValue(const std::string& key, const std::string& value) {
  if (value.empty())
    pairs.erase(key);
  else
    pairs[key] = value;
}

std::string TCustomParameterDataset::GetValue(const std::string& key) {
  auto it = pairs.find(key);
  return it == pairs.end() ? std::string() : it->second;
}

bool TCustomParameterDataset::TryGetValue(const std::string& key, std::string& value) {
  KeyValuePairs::iterator position;
  if (!Find(key, position)) return false;
  value = position->second;
  return true;
}

void TCustomParameterDataset::RemoveKey(const std::string& key) { SetValue(key, std::string()); }

bool TCustomParameterDataset::HasKey(const std::string& key) { return pairs.count(key) != 0; }

bool TCustomParameterDataset::IsEmpty() { return pairs.empty(); }

void TCustomParameterDataset::RemoveAll() { pairs.clear(); }

KeyValuePairs& TCustomParameterDataset::GetKeyValuePairs() { return pairs; }

bool TCustomParameterDataset::CanCarryKey(const std::string& key) {
  return key.find_first_of("=\n") == std::string::npos && (key.empty() || key[0] != '@');
}

bool TCustomParameterDataset::CanCarryValue(const std::string& value) {
  return value.find('\n') == std::string::npos;
}

bool TCustomParameterDataset::CanCarry() const {
  for (const auto& [key, value] : pairs)
    if (!CanCarryKey(key) || !CanCarryValue(value)) return false;
  return true;
}

}  // namespace quelbar
