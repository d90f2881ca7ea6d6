#include "paramdb/TParameterIndexFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "index/SharedIndexImages.h"
#include "paramdb/ParameterDBAccess.h"
#include "paramdb/ReadParameterDB.h"
#include "paramdb/TParameterDataset.h"
#include "platform/file/FileSystem.h"
#include "platform/file/SmallFile.h"
#include "services/StringConversions.h"
#include "services/TQWError.h"
#include "services/TZYRVariables.h"

namespace quelbar {

std::string ParameterIndexFileName(int location) try {
  // The configuration refuses other locations first, with its own error.
  std::string path = TZYRVariables::Instance()->GetPath(location, "Parameter.inx");
  if (location < 0 || location > 1)
    throw TParameterIndexFileError("Unsupported location '" + ToString(location) + "'!");
  return path;
} catch (const std::exception&) {
  RethrowAsLibraryError<TParameterIndexFileError>("while naming the index of location '" + ToString(location) + "'");
}

TParameterIndexFile::TParameterIndexFile(int location, ReadWriteKMX_PV* source)
    : TQWIndexFile(ParameterIndexFileName(location), source) {
  // A set whose equation id reads 0 is still a stored set that the scan of newer sets
  // finds; a rebuilt index must find it too.
  skipSetsWithoutKey2 = false;
  // Each covered set is in a component's list at most as often as its record can name
  // components.
  mostComponentsPerSet = kMostComponentsPerSet;
}

TParameterIndexFile::~TParameterIndexFile() = default;

namespace {

// What this process last wrote as an index file: its bytes, and the slot words of the
// sets it covers as they were before it was built. While the file still holds those
// bytes and the database those slot words, the index describes sets 1 to its last set
// as they are: records are only ever appended, so a set stored, replaced or deleted
// since would have another slot word. A rebuild then takes those sets' entries from the
// index instead of reading every set again, and writes what a full scan would.
struct BuiltIndex {
  std::string image;
  std::vector<std::int32_t> offsets;  // offsets[n - 1]: the slot word of set n
  // The settled state of the database the offsets are of, when known.
  platform::FileIdentity databaseState;
  bool databaseStateKnown = false;
  // The state the index file was put in place as, settled by its stamp, when known: a
  // file found in it holds image.
  platform::FileIdentity indexState;
  bool indexStateKnown = false;
};


std::mutex builtIndexGuard;
// Shared, not copied, with a rebuild that starts from one: an image is the size of the index.
std::map<std::string, std::shared_ptr<const BuiltIndex>> builtIndexes;  // by index file name

// Whether the index file found in state holds the image this process put in place.
bool PlacedHere(const std::string& fileName, const platform::FileIdentity& state) {
  std::lock_guard<std::mutex> lock(builtIndexGuard);
  const auto it = builtIndexes.find(fileName);
  return it != builtIndexes.end() && it->second->indexStateKnown && it->second->indexState.SameState(state);
}

// Larger indexes are not kept in memory; they are rebuilt by a full scan.
constexpr std::size_t kMaxRememberedIndex = std::size_t{16} << 20;

std::int32_t Int32At(const std::string& bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                   std::uint32_t{p[3]} << 24);
}

// Whether an image's header could be one Build writes; lastSet receives its last
// covered set.
bool ImageHeaderFits(const std::string& image, std::int32_t& lastSet) {
  if (image.size() < 36) return false;
  lastSet = Int32At(image, 0);
  const std::int32_t keys = Int32At(image, 4);
  const std::int32_t keys2 = Int32At(image, 8);
  return lastSet >= 0 && keys >= 0 && keys2 >= 0 &&
         36 + 8 * (std::uint64_t{std::uint32_t(keys)} + std::uint32_t(keys2)) <= image.size();
}

// The data sets up to an index's last set as its lists give them, and the sets above it
// through another source: what a full scan would see, as long as the index is current
// for the sets it covers.
class IndexedSetsSource : public ReadWriteKMX_PV {
 public:
  explicit IndexedSetsSource(ReadWriteKMX_PV& newer) : newer(newer) {}

  // Takes the sets of an index image as Build writes it for a parameter database:
  // every set 1 to its last set in exactly one list of the second directory. False for
  // any other image.
  bool Load(const std::string& image) {
    if (!ImageHeaderFits(image, lastSet)) return false;
    const std::int32_t keys = Int32At(image, 4);
    const std::int32_t keys2 = Int32At(image, 8);
    const auto sets = static_cast<std::size_t>(lastSet);
    return Invert(image, 12, keys, 5, sets, componentStart, components) &&
           Invert(image, 12 + 8 * std::size_t(std::uint32_t(keys)), keys2, 4, sets, key2Start, keys2Of) &&
           std::adjacent_find(key2Start.begin(), key2Start.end(),
                              [](std::uint32_t a, std::uint32_t b) { return b != a + 1; }) == key2Start.end();
  }

  std::int32_t LastSet() const { return lastSet; }

  bool GoTo(int setNumber) override {
    current = setNumber;
    fromIndex = setNumber >= 1 && setNumber <= lastSet;
    return fromIndex || newer.GoTo(setNumber);
  }
  bool First() override { return GoTo(1); }
  bool Next() override {
    if (current == std::numeric_limits<std::int32_t>::max()) return false;
    return GoTo(current + 1);
  }
  int GetKey2() override { return fromIndex ? keys2Of[key2Start[current - 1]] : newer.GetKey2(); }
  std::set<int> GetKey2Set() override {
    if (!fromIndex) return newer.GetKey2Set();
    return std::set<int>(keys2Of.begin() + key2Start[current - 1], keys2Of.begin() + key2Start[current]);
  }
  std::vector<int> GetComponents() override {
    if (!fromIndex) return newer.GetComponents();
    return std::vector<int>(components.begin() + componentStart[current - 1],
                            components.begin() + componentStart[current]);
  }
  bool IsValid() override { return true; }

 private:
  // Turns the lists of one directory around: the keys of set n end up at
  // keysOf[start[n - 1], start[n]), once per entry, in ascending key order.
  static bool Invert(const std::string& image, std::size_t directory, std::int32_t records, std::size_t entrySize,
                     std::size_t sets, std::vector<std::uint32_t>& start, std::vector<int>& keysOf) {
    start.assign(sets + 1, 0);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::uint32_t> next;
      if (pass == 1) {
        for (std::size_t n = 1; n <= sets; ++n) start[n] += start[n - 1];
        keysOf.assign(start[sets], 0);
        next.assign(start.begin(), start.end() - 1);
      }
      for (std::int32_t r = 0; r < records; ++r) {
        const std::size_t record = directory + 8 * std::size_t(r);
        const std::int32_t key = Int32At(image, record);
        const std::int32_t list = Int32At(image, record + 4);
        if (list < 0 || std::size_t(list) + 4 > image.size()) return false;
        const std::int32_t count = Int32At(image, std::size_t(list));
        if (count < 0 || std::size_t(list) + 4 + std::size_t(count) * entrySize > image.size()) return false;
        for (std::int32_t i = 0; i < count; ++i) {
          const std::int32_t n = Int32At(image, std::size_t(list) + 4 + std::size_t(i) * entrySize);
          if (n < 1 || std::size_t(n) > sets) return false;
          if (pass == 0)
            ++start[std::size_t(n)];
          else
            keysOf[next[std::size_t(n) - 1]++] = key;
        }
      }
    }
    return true;
  }

  ReadWriteKMX_PV& newer;
  std::int32_t lastSet = 0;
  std::vector<std::uint32_t> componentStart;
  std::vector<int> components;
  std::vector<std::uint32_t> key2Start;
  std::vector<int> keys2Of;
  int current = 0;
  bool fromIndex = false;
};

// The remembered index of fileName when the file and the database are still as they
// were when it was written.
bool RecallBuiltIndex(const std::string& fileName, const std::vector<std::int32_t>& offsets,
                      std::shared_ptr<const BuiltIndex>& built) {
  {
    std::lock_guard<std::mutex> lock(builtIndexGuard);
    const auto it = builtIndexes.find(fileName);
    if (it == builtIndexes.end()) return false;
    built = it->second;
  }
  if (offsets.size() < built->offsets.size() || !std::equal(built->offsets.begin(), built->offsets.end(), offsets.begin()))
    return false;
  // In the state it was put in place as, the file holds the image; otherwise it is read.
  platform::FileIdentity now;
  if (built->indexStateKnown && platform::CurrentFileSystem().PathIdentity(fileName, now) &&
      now.SameState(built->indexState))
    return true;
  std::string current;
  return platform::ReadSmallFile(fileName, built->image.size(), current) && current == built->image;
}

// image: the bytes the rebuild put in place of the file.
void RememberBuiltIndex(const std::string& fileName, std::vector<std::int32_t> offsets, std::string image,
                        bool built, const platform::FileIdentity* databaseState,
                        const platform::FileIdentity* indexState) {
  {
    // The image it held is not the file's any more.
    std::lock_guard<std::mutex> lock(builtIndexGuard);
    builtIndexes.erase(fileName);
  }
  auto remembered = std::make_shared<BuiltIndex>();
  remembered->offsets = std::move(offsets);
  remembered->image = std::move(image);
  if (databaseState) {
    remembered->databaseState = *databaseState;
    remembered->databaseStateKnown = true;
  }
  if (indexState) {
    remembered->indexState = *indexState;
    remembered->indexStateKnown = true;
  }
  // Only an index written from slot words read before its scan describes them.
  const bool keep = built && remembered->image.size() <= kMaxRememberedIndex && remembered->image.size() >= 4 &&
                    Int32At(remembered->image, 0) >= 0 &&
                    remembered->offsets.size() >= std::size_t(Int32At(remembered->image, 0));
  if (!keep) return;
  remembered->offsets.resize(std::size_t(Int32At(remembered->image, 0)));
  remembered->offsets.shrink_to_fit();
  std::lock_guard<std::mutex> lock(builtIndexGuard);
  builtIndexes[fileName] = std::move(remembered);
}

}  // namespace

bool RebuildParameterIndex(int location) try {
  ParameterDBAccess writer(location, false);
  if (!writer.IsOpen()) return false;
  return RebuildParameterIndex(location, writer);
} catch (const std::exception&) {
  return false;  // out of memory: nothing was replaced
}

bool RebuildParameterIndex(int location, ParameterDBAccess&) try {
  // The scan reads through objects of its own, opened for reading; the caller's open keeps
  // every other writer out meanwhile.
  const std::string fileName = ParameterIndexFileName(location);
  // The slot words are read before the scan: a set changed meanwhile makes them differ
  // from the database's next time, and the index is then not taken as current.
  std::vector<std::int32_t> offsets;
  bool offsetsRead = false;
  platform::FileIdentity offsetsState;
  bool offsetsStateKnown = false;
  {
    std::shared_ptr<const BuiltIndex> last;
    {
      std::lock_guard<std::mutex> lock(builtIndexGuard);
      const auto it = builtIndexes.find(fileName);
      if (it != builtIndexes.end()) last = it->second;
    }
    ParameterDBAccess database(location, true);
    // When every change since the last rebuild's read was a store of this process, its
    // slot words are those read then with the ones set since; otherwise they are read.
    offsetsRead = (last && last->databaseStateKnown &&
                   database.DeriveDatasetOffsets(last->offsets, last->databaseState, offsets)) ||
                  database.GetDatasetOffsets(offsets);
    offsetsStateKnown = offsetsRead && database.StillInSettledState(offsetsState);
    if (offsetsStateKnown) StartSlotLog(offsetsState);
  }
  ReadParameterDB reader(location);
  bool built = false;
  std::string written;
  platform::FileIdentity indexState;
  bool indexStateKnown = false;
  {
    // The previous image goes before the new one is kept.
    TParameterIndexFile index(location, nullptr);
    std::shared_ptr<const BuiltIndex> previous;
    IndexedSetsSource indexed(reader);
    // The reader must still reach the index's last set: the scan visits what it visits.
    std::int32_t lastSet = 0;
    if (offsetsRead && RecallBuiltIndex(fileName, offsets, previous) && ImageHeaderFits(previous->image, lastSet) &&
        (lastSet == 0 || reader.GoTo(lastSet))) {
      // The image's lists are kept and the newer sets' entries put after them: the bytes
      // Build writes from the same source, without re-sorting every entry. Only an image
      // Extend cannot take is turned into sets for Build (an image Extend takes would
      // give Build the same sets).
      const TQWIndexFile::ExtendResult extended = index.Extend(previous->image, reader);
      if (extended != TQWIndexFile::ExtendResult::kNotApplicable)
        built = extended == TQWIndexFile::ExtendResult::kWritten;
      else
        built = indexed.Load(previous->image) ? index.Build(indexed) : index.Build(reader);
    } else {
      built = index.Build(reader);
    }
    written = index.TakeWrittenImage();
    indexStateKnown = !written.empty() && index.WrittenState(indexState);
  }
  // An index written from a scan that could not read a set would hide that set from
  // every search: it goes like one that failed to build.
  built = built && !reader.MissedSets();
  RememberBuiltIndex(fileName, offsetsRead ? std::move(offsets) : std::vector<std::int32_t>(), std::move(written),
                     built && offsetsRead, offsetsStateKnown ? &offsetsState : nullptr,
                     indexStateKnown ? &indexState : nullptr);
  if (built) return true;
  RemoveParameterIndex(location);
  return false;
} catch (const std::exception&) {
  return false;  // the old file stays, whole: it is replaced at once or not at all
}

namespace {

// One list of an index image, as its directory record gives it.
struct ListExtent {
  std::uint64_t start;
  std::uint64_t end;
  bool operator<(const ListExtent& other) const { return start < other.start; }
};

}  // namespace

namespace {

// What an index image says of itself, whatever database it stands beside: whether its
// directories and lists hold together, and which covered sets only the database can
// vouch for. The format's own writer leaves lists anywhere behind the directories, their
// entries in any order once updated, lists emptied by removals and bytes no directory
// points at; Build leaves out a set whose equation id reads 0 (a free number among
// them), and an update lists a component given twice once. None of that is damage: only
// what contradicts itself, or the sets, is.
struct SetQuestion {
  std::int32_t set;
  bool equationListed;  // the set has its one equation entry
  std::uint8_t count;  // the component count its entries carry, when it has any
  std::vector<int> keys;  // the components listing it, once per entry, ascending
};

struct ImageVerdict {
  bool sound = false;
  // The covered sets whose entries do not speak for themselves: without component
  // entries, without an equation entry, or with more or fewer entries than their count.
  std::vector<SetQuestion> questions;
};

ImageVerdict JudgeImage(const std::string& image, std::int32_t lastSet, std::int32_t keys, std::int32_t keys2,
                        std::uint64_t listsStart) {
  ImageVerdict verdict;
  // Per set, each small enough for the tallies to stay in the processor's cache while
  // the lists are read in key order (set numbers at random): its component entries and
  // the count the first of them carries, its second-key entries. The entries of a set
  // matter up to 255 (the largest count an entry carries), the second-key entries up to
  // 2; a count is known once a set has an entry.
  struct ComponentTally {
    std::uint8_t entries;
    std::uint8_t count;
  };
  const auto sets = static_cast<std::size_t>(lastSet);
  std::vector<ComponentTally> componentTally(sets + 1, ComponentTally{0, 0});
  std::vector<std::uint8_t> key2Entries(sets + 1, 0);
  std::vector<ListExtent> extents;
  extents.reserve(std::size_t(keys) + std::size_t(keys2));
  for (int directory = 0; directory < 2; ++directory) {
    const bool components = directory == 0;
    const std::uint64_t first = components ? 12 : 12 + 8 * std::uint64_t(keys);
    const std::int32_t records = components ? keys : keys2;
    const std::uint64_t entrySize = components ? 5 : 4;
    for (std::int32_t r = 0; r < records; ++r) {
      const std::size_t record = std::size_t(first + 8 * std::uint64_t(r));
      if (r > 0 && Int32At(image, record) <= Int32At(image, record - 8)) return verdict;  // keys ascend
      const std::int32_t list = Int32At(image, record + 4);
      if (list < 0 || std::uint64_t(list) < listsStart || std::uint64_t(list) + 4 > image.size()) return verdict;
      const std::int32_t count = Int32At(image, std::size_t(list));
      const std::uint64_t end = std::uint64_t(list) + 4 + std::uint64_t(std::uint32_t(count)) * entrySize;
      if (count < 0 || end > image.size()) return verdict;
      extents.push_back({std::uint64_t(list), end});
      // Entries name covered sets, in whatever order updates left them.
      std::size_t at = std::size_t(list) + 4;
      if (!components) {
        for (std::int32_t i = 0; i < count; ++i, at += 4) {
          const std::int32_t n = Int32At(image, at);
          if (n > lastSet || n < 1) return verdict;
          std::uint8_t& seen = key2Entries[std::size_t(n)];
          seen += seen < 2;
        }
        continue;
      }
      // Whether a set's entries carry different counts is asked once per list: the
      // first entry of a set and a later one are met in no order a branch could foresee.
      bool countsDiffer = false;
      for (std::int32_t i = 0; i < count; ++i, at += 5) {
        const std::int32_t n = Int32At(image, at);
        if (n > lastSet || n < 1) return verdict;
        ComponentTally& set = componentTally[std::size_t(n)];
        const auto entryCount = static_cast<std::uint8_t>(image[at + 4]);
        countsDiffer |= (set.entries != 0) & (set.count != entryCount);
        set.count = entryCount;
        set.entries += set.entries < 255;
      }
      // A set has one component count.
      if (countsDiffer) return verdict;
    }
  }
  // Two directory records that share bytes: one key's list stands for another's. Build
  // lays the lists out in directory order, so they are seldom out of order.
  if (!std::is_sorted(extents.begin(), extents.end())) std::sort(extents.begin(), extents.end());
  for (std::size_t i = 1; i < extents.size(); ++i)
    if (extents[i].start < extents[i - 1].end) return verdict;

  // Which questions need the keys listing their set: those with entries that disagree
  // with their count. questionOf[n] is 1 + the question's place.
  std::vector<std::uint32_t> questionOf;
  for (std::size_t n = 1; n <= sets; ++n) {
    // A set has one equation id.
    if (key2Entries[n] > 1) return verdict;
    const ComponentTally set = componentTally[n];
    const bool miscounted = set.entries != set.count;
    if (set.entries != 0 && !miscounted && key2Entries[n] == 1) continue;
    if (set.entries != 0 && miscounted) {
      if (questionOf.empty()) questionOf.assign(sets + 1, 0);
      questionOf[n] = static_cast<std::uint32_t>(verdict.questions.size()) + 1;
    }
    verdict.questions.push_back({static_cast<std::int32_t>(n), key2Entries[n] == 1, set.count, {}});
  }
  if (!questionOf.empty()) {
    for (std::int32_t r = 0; r < keys; ++r) {
      const std::size_t record = 12 + 8 * std::size_t(r);
      const auto list = std::size_t(Int32At(image, record + 4));
      const std::int32_t count = Int32At(image, list);
      for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t question = questionOf[std::size_t(Int32At(image, list + 4 + 5 * std::size_t(i)))];
        if (question != 0) verdict.questions[question - 1].keys.push_back(Int32At(image, record));
      }
    }
  }
  verdict.sound = true;
  return verdict;
}

// Whether what the index lists of a set agrees with the set's components: each
// component listed, each list naming the set no more often than the set gives that
// component (Build lists a component given twice twice, an update once), and the count
// the set's length, as this library counts it (saturated) or as the format's own writer
// does (modulo 256).
bool ListingAgrees(const SetQuestion& question, std::vector<int> components) {
  if (question.keys.empty()) return components.empty();
  const std::size_t length = components.size();
  if (question.count != TQWIndexEntry::CountOf(length) && question.count != static_cast<std::uint8_t>(length))
    return false;
  std::sort(components.begin(), components.end());
  std::size_t c = 0;
  for (std::size_t k = 0; k < question.keys.size();) {
    const int key = question.keys[k];
    std::size_t listed = 0;
    for (; k < question.keys.size() && question.keys[k] == key; ++k) ++listed;
    if (c == components.size() || components[c] != key) return false;  // listed, not held (or held, not listed)
    std::size_t held = 0;
    for (; c < components.size() && components[c] == key; ++c) ++held;
    if (listed > held) return false;
  }
  return c == components.size();
}

// The last image judged and its verdict: stores ask before every store, and the index
// changes only now and then. The whole image is compared before the verdict is taken,
// unless the file is in the very state it was read in (see ReadIndexImage).
std::mutex judgedGuard;
std::shared_ptr<const std::string> judgedImage;  // never null once a verdict is kept
ImageVerdict judgedVerdict;
// The settled state of the file judgedImage was read from, valid while judgedStateKnown.
platform::FileIdentity judgedState;
bool judgedStateKnown = false;

// The image is kept as it is handed over (moved, not copied), or, when it holds the
// bytes of the index this process last wrote to that file, as a second hold on those:
// one image of the index in memory, not two.
ImageVerdict JudgeImageOnce(const std::string& fileName, std::string image, std::int32_t lastSet, std::int32_t keys,
                            std::int32_t keys2, std::uint64_t listsStart, const platform::FileIdentity* state) {
  {
    std::shared_ptr<const std::string> same;
    ImageVerdict verdict;
    {
      std::lock_guard<std::mutex> lock(judgedGuard);
      if (judgedImage && *judgedImage == image) {
        if (state) {
          judgedState = *state;
          judgedStateKnown = true;
        }
        same = judgedImage;
        verdict = judgedVerdict;
      }
    }
    if (same) {
      // The bytes of a settled state, read as a search's are: searches take them too.
      if (state) RememberIndexImage(fileName, *state, std::move(same));
      return verdict;
    }
  }
  ImageVerdict verdict = JudgeImage(image, lastSet, keys, keys2, listsStart);
  std::shared_ptr<const BuiltIndex> built;
  {
    std::lock_guard<std::mutex> lock(builtIndexGuard);
    const auto it = builtIndexes.find(fileName);
    if (it != builtIndexes.end()) built = it->second;
  }
  std::shared_ptr<const std::string> kept;
  if (built && built->image == image)
    kept = std::shared_ptr<const std::string>(built, &built->image);
  else
    kept = std::make_shared<const std::string>(std::move(image));
  if (state) RememberIndexImage(fileName, *state, kept);
  std::lock_guard<std::mutex> lock(judgedGuard);
  judgedImage = std::move(kept);
  judgedVerdict = verdict;
  judgedStateKnown = state != nullptr;
  if (state) judgedState = *state;
  return verdict;
}

// The bytes of fileName this process holds already, when they equal bytes: the index
// it last wrote there, or the image last judged. Searches keep those instead of a copy.
std::shared_ptr<const std::string> HeldParameterIndexBytes(const std::string& fileName, const std::string& bytes) {
  {
    std::lock_guard<std::mutex> lock(builtIndexGuard);
    const auto it = builtIndexes.find(fileName);
    if (it != builtIndexes.end() && it->second->image == bytes)
      return std::shared_ptr<const std::string>(it->second, &it->second->image);
  }
  std::lock_guard<std::mutex> lock(judgedGuard);
  return judgedImage && *judgedImage == bytes ? judgedImage : nullptr;
}

const bool heldParameterIndexBytesShared = (SetIndexImageSharer(&HeldParameterIndexBytes), true);

// The index file's bytes as ReadSmallFile reads them, through one open. When the file
// is in the settled state the last judged image was read in, nothing is read: a state
// is settled once the clock that stamps changes has passed its ctime, so any change
// since (by anyone, a rename over it included) would have given another ctime or inode.
// Then lastSet and verdict are those kept, taken together. Otherwise stable tells
// whether the bytes read are those of a settled state, unchanged from before the read to
// after it; state then names it.
enum class IndexRead { kFailed, kRead, kJudgedState };

IndexRead ReadIndexImage(const std::string& fileName, std::int32_t mostSets, std::string& image,
                         platform::FileIdentity& state, bool& stable, std::int32_t& lastSet, ImageVerdict& verdict) {
  stable = false;
  image.clear();
  platform::FileSystem& fs = platform::CurrentFileSystem();
  if (fileName.find('\0') != std::string::npos || !fs.Stat(fileName).isRegular) return IndexRead::kFailed;
  int error = 0;
  // Mode 1: read, leaving others free to read and write; the state is read once the
  // open's locks are held.
  std::unique_ptr<platform::File> file = fs.Open(fileName, 1, false, error);
  if (!file) return IndexRead::kFailed;
  bool known = file->Identity(state);
  // The image this process put in place, in the state it was put there as: as settled as
  // a state the clock has passed.
  if (known && !state.settled && PlacedHere(fileName, state)) {
    state.settled = true;
    state.settledPending = false;
  }
  if (known && state.settled) {
    std::lock_guard<std::mutex> lock(judgedGuard);
    if (judgedStateKnown && judgedState.SameState(state)) {
      // The bytes judged last: they passed the header checks before their verdict was kept.
      lastSet = Int32At(*judgedImage, 0);
      verdict = judgedVerdict;
      return IndexRead::kJudgedState;
    }
  }
  std::uint64_t size = 0;
  if (!file->Size(size) || size > 0x7FFFFFFF) return IndexRead::kFailed;
  // Read in pieces as large as what came before them, each looked over before the next:
  // an index as the library writes it covers no set the database cannot hold, and has no
  // page of zero bytes (its directories hold list offsets, its lists set numbers from 1,
  // and a list emptied in place keeps its old entries behind its count). A file that
  // breaks either (a hole of a sparse file reads as zeros) is untrusted there, having
  // cost the bytes before it, whatever size it claims.
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kFirstPiece = 65536;
  constexpr std::size_t kLargestPiece = std::size_t{1} << 24;
  constexpr std::size_t kMostBytes = std::size_t{0x7FFFFFFF} + 1;  // one more than an index may have
  static const char zeroPage[kPage] = {};
  std::string buffer;
  std::size_t got = 0;
  std::size_t pagesLooked = 0;
  while (got < kMostBytes) {
    const std::size_t piece = std::min({std::max(got, kFirstPiece), kLargestPiece, kMostBytes - got});
    buffer.resize(got + piece);
    std::size_t chunk = 0;
    if (!file->Read(buffer.data() + got, piece, chunk)) return IndexRead::kFailed;
    got += chunk;
    if (got >= 4 && Int32At(buffer, 0) > mostSets) return IndexRead::kFailed;
    for (; (pagesLooked + 1) * kPage <= got; ++pagesLooked)
      if (std::memcmp(buffer.data() + pagesLooked * kPage, zeroPage, kPage) == 0) return IndexRead::kFailed;
    if (chunk < piece) break;
  }
  if (got > 0x7FFFFFFF) return IndexRead::kFailed;
  buffer.resize(got);
  image.swap(buffer);
  platform::FileIdentity after;
  stable = known && state.settled && file->Identity(after) && after.SameState(state);
  return IndexRead::kRead;
}

}  // namespace

bool ParameterIndexIsSound(int location, ParameterDBAccess& database) try {
  const std::string fileName = ParameterIndexFileName(location);
  if (!PathExists(fileName)) return true;
  std::string image;
  platform::FileIdentity state;
  bool stable = false;
  ImageVerdict verdict;
  std::int32_t lastSet = 0;
  // An index covering numbers the database cannot hold is another database's. Asked
  // before the image is read: the read, and the judge's memory, grow with what the
  // header claims.
  const std::int32_t reachable = database.GetReachableCount();
  if (database.StreamFailed()) return false;
  const IndexRead read = ReadIndexImage(fileName, reachable, image, state, stable, lastSet, verdict);
  if (read == IndexRead::kFailed) return false;
  std::int32_t keys = 0;
  std::int32_t keys2 = 0;
  std::uint64_t listsStart = 0;
  if (read == IndexRead::kRead) {
    if (image.size() < 36) return false;
    lastSet = Int32At(image, 0);
    keys = Int32At(image, 4);
    keys2 = Int32At(image, 8);
    if (lastSet < 0 || keys < 0 || keys2 < 0) return false;
    listsStart = 36 + 8 * (std::uint64_t(keys) + std::uint64_t(keys2));
    if (listsStart > image.size()) return false;
  }
  if (lastSet > reachable) return false;
  if (read == IndexRead::kRead)
    verdict = JudgeImageOnce(fileName, std::move(image), lastSet, keys, keys2, listsStart, stable ? &state : nullptr);

  if (!verdict.sound) return false;
  // Sets whose slots lead into one record are damage: that record costs nothing more.
  std::vector<int> asked;
  asked.reserve(verdict.questions.size());
  for (const SetQuestion& question : verdict.questions) asked.push_back(static_cast<int>(question.set));
  const TKeyValueDBAccess::ReadTogether together(database, asked);
  for (const SetQuestion& question : verdict.questions) {
    // A set the lists leave out, or list other than its count says: its record decides.
    // A free number or an unreadable record has nothing to hide.
    TParameterDataset dataset;
    bool read = false;
    try {
      read = database.ReadDataset(static_cast<int>(question.set), dataset);
    } catch (const TBasicKeyValueDBDatasetError&) {
      continue;  // a damaged record is an unreadable set
    }
    if (!read) {
      if (database.StreamFailed()) return false;
      continue;
    }
    // Without an equation entry only a set whose equation id reads 0 is found: Build
    // leaves such sets out.
    if (!question.equationListed && dataset.GetEqID() != 0) return false;
    std::vector<int> own;
    try {
      dataset.ReadComponents(own);
    } catch (const TParameterDatasetError&) {
      continue;
    }
    // A set lost from a list would be hidden from every search.
    if (!ListingAgrees(question, std::move(own))) return false;
  }
  return true;
} catch (const std::exception&) {
  return false;  // what could not be judged is not trusted
}

bool RemoveParameterIndex(int location) try {
  const std::string fileName = ParameterIndexFileName(location);
  // The writer's lock keeps another writer from updating the file while it goes.
  FStream guard;
  if (!guard.Open(fileName.c_str(), 2, false)) return guard.OpenError() == ENOENT;
  platform::FileSystem& fs = platform::CurrentFileSystem();
  const bool removed = fs.Remove(fileName) && fs.SyncDirectory(platform::DirectoryOf(fileName));
  guard.Close();
  return removed;
} catch (const std::exception&) {
  return false;
}

}  // namespace quelbar
