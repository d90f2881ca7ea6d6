#include "paramdb/TCustomParameterDataset.h"

#include <cstring>
#include <iterator>
#include <streambuf>
#include <string_view>
#include <tuple>
#include <typeinfo>
#include <utility>

namespace quelbar {

namespace {

// The stream that ParseText hands to ParseStream: a copy of the text behind a plain
// read buffer. ParseStream recognises it and parses the characters in place, which
// spares a stream call and two string copies per line; an override of ParseStream
// still gets an ordinary stream.
class TextRecordStream : public std::istream {
 public:
  explicit TextRecordStream(const std::string& text) : std::istream(nullptr), text(text) {
    char* begin = this->text.data();
    buffer.Set(begin, begin + this->text.size());
    rdbuf(&buffer);
  }
  std::string_view Text() const { return text; }

 private:
  struct Buffer : std::streambuf {
    void Set(char* begin, char* end) { setg(begin, begin, end); }
  };
  std::string text;
  Buffer buffer;
};

bool EndsWord(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Sets key to value as assigning through operator[] does. A key above every key held
// (the order in which records are written) goes in at the end without a search, in a
// node of spare when there is one: its strings keep their room, so parsing record
// after record into one data set allocates next to nothing.
void Put(KeyValuePairs& pairs, KeyValuePairs& spare, std::string_view key, std::string_view value) {
  if (pairs.empty() || std::string_view(std::prev(pairs.end())->first) < key) {
    if (spare.empty()) {
      pairs.emplace_hint(pairs.end(), std::piecewise_construct, std::forward_as_tuple(key),
                         std::forward_as_tuple(value));
      return;
    }
    auto node = spare.extract(spare.begin());
    node.key().assign(key.data(), key.size());
    node.mapped().assign(value.data(), value.size());
    pairs.insert(pairs.end(), std::move(node));
  } else {
    pairs[std::string(key)].assign(value.data(), value.size());
  }
}

// One line of a text record (without its LF); false at the line that ends parsing.
// inBlock tells whether "@BEGIN" was seen; put(key, value) takes each pair.
template <class Put>
bool TakeLine(std::string_view line, bool& inBlock, Put&& put) {
  if (line.empty()) return true;
  if (line == "@END") return false;
  if (line == "@BEGIN") {
    inBlock = true;
    return true;
  }
  if (!inBlock) return true;
  if (line[0] == '@') {
    std::size_t wordEnd = 1;
    while (wordEnd < line.size() && !EndsWord(line[wordEnd])) ++wordEnd;
    const std::string_view word = line.substr(0, wordEnd);
    if (word != "@BEGIN" && word != "@END") put(word.substr(1), line.substr(wordEnd));
    return true;
  }
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos)
    put(line, std::string_view());
  else
    put(line.substr(0, eq), line.substr(eq + 1));
  return true;
}

// The parse of ParseStream over characters in memory: a line is what lies before the
// next LF, and the last line counts without one.
template <class Put>
void ParseLines(std::string_view text, Put&& put) {
  bool inBlock = false;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* lineEnd = lf != nullptr ? static_cast<const char*>(lf) : end;
    const std::string_view line(p, static_cast<std::size_t>(lineEnd - p));
    p = lf != nullptr ? lineEnd + 1 : end;
    if (!TakeLine(line, inBlock, put)) break;
  }
}

}  // namespace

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
  TextRecordStream in(recordText);
  ParseStream(in);
}

void TCustomParameterDataset::ParseStream(std::istream& in) {
  if (typeid(in) == typeid(TextRecordStream)) {
    // The old pairs' nodes are set aside for the new ones; the map is emptied all the
    // same, through RemoveAll.
    KeyValuePairs spare;
    spare.swap(pairs);
    RemoveAll();
    ParseLines(static_cast<TextRecordStream&>(in).Text(),
               [&](std::string_view key, std::string_view value) { Put(pairs, spare, key, value); });
    return;
  }
  RemoveAll();
  bool inBlock = false;
  KeyValuePairs noSpare;
  auto put = [&](std::string_view key, std::string_view value) { Put(pairs, noSpare, key, value); };
  std::string line;
  while (std::getline(in, line) && TakeLine(line, inBlock, put)) {
  }
}

void TCustomParameterDataset::VisitPairs(std::string_view text, PairVisitor visit, void* context) {
  ParseLines(text, [&](std::string_view key, std::string_view value) { visit(context, key, value); });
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
