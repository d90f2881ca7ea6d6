/*
 * Keeps the bytes of records per file state in one process-wide store. A single list ordered by
 * most recent use holds every record, and each file's map from offset points into that list, so a
 * hit moves its record to the front without copying bytes. Taken gathers what one snapshot read;
 * Remember files it under the file's settled state, and Recall answers only for an equal state.
 * Every store access is taken under one mutex, and held sums the costs that Shrink keeps within
 * limit.
 */
#include "paramdb/RecordMemory.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>

namespace quelbar {

namespace {

// Counted with each record for its list node, map node and shared string.
constexpr std::size_t kBookkeepingBytes = 128;

// A record of 100 bytes counts 228 against the limit, the same in Taken and in the store.
std::size_t Cost(const RecordMemory::Bytes& bytes) { return bytes->size() + kBookkeepingBytes; }

}  // namespace

struct RecordMemory::Store {
  struct Record {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t offset = 0;
    Bytes bytes;
  };
  using Order = std::list<Record>;  // most recently used first
  struct File {
    platform::FileIdentity state;
    std::unordered_map<std::int64_t, Order::iterator> records;
    std::uint64_t lastUse = 0;
  };

  std::mutex mutex;
  Order order;
  std::vector<File> files;
  std::size_t held = 0;
  std::size_t limit = kRecordMemoryBytes;
  std::uint64_t clock = 0;

  std::vector<File>::iterator FileOf(std::uint64_t device, std::uint64_t inode) {
    return std::find_if(files.begin(), files.end(),
                        [&](const File& f) { return f.state.device == device && f.state.inode == inode; });
  }

  // Erases each record's list node through the file's map before clearing the map, so order and
  // held stay in step; the File entry itself stays.
  void DropRecords(File& file) {
    for (auto& [offset, at] : file.records) {
      held -= Cost(at->bytes);
      order.erase(at);
    }
    file.records.clear();
  }

  // Needs a non-empty order. Finds the record's file by device and inode and removes the map entry
  // that points at the node before popping it.
  void DropLeastRecent() {
    const Record& last = order.back();
    auto file = FileOf(last.device, last.inode);
    if (file != files.end()) file->records.erase(last.offset);
    held -= Cost(last.bytes);
    order.pop_back();
  }

  void Shrink() {
    while (held > limit && !order.empty()) DropLeastRecent();
  }
};

RecordMemory::RecordMemory() : store(std::make_unique<Store>()) {}
RecordMemory::~RecordMemory() = default;

RecordMemory& RecordMemory::Shared() {
  static RecordMemory memory;
  return memory;
}

void RecordMemory::Taken::Add(std::int64_t offset, const char* text, std::uint32_t length) {
  // Caps one snapshot's take at kRecordMemoryBytes worth of cost, whatever limit the store has
  // been given.
  if (bytes + length + kBookkeepingBytes > kRecordMemoryBytes) return;
  records.emplace_back(offset, std::make_shared<const std::string>(text, length));
  bytes += length + kBookkeepingBytes;
}

RecordMemory::Bytes RecordMemory::Recall(const platform::FileIdentity& state, std::int64_t offset) noexcept {
  // Kept only for settled states: a state equal to one is the file unchanged since, also
  // from a look that left the file system's answer pending (the clock had passed).
  if (!state.settled && !state.settledPending) return nullptr;
  std::lock_guard<std::mutex> lock(store->mutex);
  auto file = store->FileOf(state.device, state.inode);
  if (file == store->files.end() || !file->state.SameState(state)) return nullptr;
  auto found = file->records.find(offset);
  if (found == file->records.end()) return nullptr;
  // Splicing keeps the node itself in place, so the iterator stored in the file's map stays valid.
  store->order.splice(store->order.begin(), store->order, found->second);
  file->lastUse = ++store->clock;
  return found->second->bytes;
}

void RecordMemory::Remember(const platform::FileIdentity& state, const Taken& taken) noexcept {
  if (!state.settled || taken.records.empty()) return;
  Store& s = *store;
  std::lock_guard<std::mutex> lock(s.mutex);
  // A limit of 0 keeps nothing.
  if (s.limit == 0) return;
  try {
    auto file = s.FileOf(state.device, state.inode);
    if (file == s.files.end()) {
      // A new file beyond kRecordMemoryFiles evicts the file with the smallest lastUse, together
      // with all its records.
      if (s.files.size() >= kRecordMemoryFiles) {
        auto oldest = std::min_element(s.files.begin(), s.files.end(),
                                       [](const Store::File& a, const Store::File& b) { return a.lastUse < b.lastUse; });
        s.DropRecords(*oldest);
        s.files.erase(oldest);
      }
      s.files.push_back(Store::File{state, {}, 0});
      file = s.files.end() - 1;
    } else if (!file->state.SameState(state)) {
      // What was read in the file's older state can never answer again.
      s.DropRecords(*file);
      file->state = state;
    }
    file->lastUse = ++s.clock;
    for (const auto& [offset, bytes] : taken.records) {
      // A record whose cost alone passes the limit is skipped, since Shrink would drop it at once.
      if (Cost(bytes) > s.limit) continue;
      auto known = file->records.find(offset);
      // A duplicate offset keeps the bytes already held and only refreshes their recency.
      if (known != file->records.end()) {
        s.order.splice(s.order.begin(), s.order, known->second);
        continue;
      }
      s.order.push_front(Store::Record{state.device, state.inode, offset, bytes});
      try {
        file->records.emplace(offset, s.order.begin());
      } catch (...) {
        s.order.pop_front();
        throw;
      }
      s.held += Cost(bytes);
      // May drop the records just added, oldest first, when the limit is small.
      s.Shrink();
    }
  } catch (...) {
    // Out of memory: what is kept still answers for its own state only.
  }
}

// Clears records and files only; limit and clock keep their values.
void RecordMemory::Forget() {
  std::lock_guard<std::mutex> lock(store->mutex);
  store->order.clear();
  store->files.clear();
  store->held = 0;
}

void RecordMemory::SetLimit(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(store->mutex);
  store->limit = bytes;
  store->Shrink();
}

std::size_t RecordMemory::BytesHeld() {
  std::lock_guard<std::mutex> lock(store->mutex);
  return store->held;
}

}  // namespace quelbar
