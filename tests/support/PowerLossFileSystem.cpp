/*
 * Models what watched folders would hold after a power cut, on top of a real file system. Each
 * file in a watched folder is a node holding its synced content, its live content and the unsynced
 * changes between them. Names map to nodes in liveNames, and in syncedNames as of the last folder
 * sync. Each changing operation spends one point through Proceed, and from the crash point on,
 * Proceed refuses every operation on modelled files. PowerLoss then rebuilds the folders from the
 * model under a chosen variant, which decides per node which unsynced changes survive.
 */
#include "tests/support/PowerLossFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quelbar::test {

namespace {

// A truncation to an offset past the end extends the image with zeros. A write past the end does
// the same: 3 bytes at offset 5 into a 2-byte image grow it to 8 bytes, with bytes 2 to 4 zero.
void Apply(std::string& image, const PowerLossFileSystem::Change& change) {
  if (change.truncate) {
    image.resize(static_cast<std::size_t>(change.offset));
    return;
  }
  const auto offset = static_cast<std::size_t>(change.offset);
  // A write past the end leaves a hole, which reads as zeros.
  if (image.size() < offset + change.bytes.size()) image.resize(offset + change.bytes.size(), '\0');
  std::copy(change.bytes.begin(), change.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Reads the whole file as raw bytes. A file that cannot be opened reads as empty.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Wraps each opened file. Node -1 marks a file outside the watched folders, which passes through
// unrecorded.
class PowerLossFile final : public platform::File {
 public:
  PowerLossFile(std::unique_ptr<platform::File> inner, PowerLossFileSystem& fs, int node)
      : inner(std::move(inner)), fs(fs), node(node) {}

  bool Read(void* buffer, std::size_t count, std::size_t& got) override {
    // got is cleared first, so a refused read reports no bytes.
    got = 0;
    return Refused(false) ? false : inner->Read(buffer, count, got);
  }

  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) override {
    got = 0;
    return Refused(false) ? false : inner->ReadAt(offset, buffer, count, got);
  }

  bool Write(const void* buffer, std::size_t count, std::size_t& put) override {
    put = 0;
    std::uint64_t position = 0;
    // A write is a changing point, so a write at the crash point reaches neither the disk nor the
    // model. The position is fetched first, so the recorded change carries the offset it was
    // written at.
    if (Refused(true) || !inner->Seek(0, 1, position)) return false;
    const bool ok = inner->Write(buffer, count, put);
    // Only the bytes actually put are recorded, so a short write models just its prefix.
    if (node >= 0 && put > 0) fs.Record(node, {position, std::string(static_cast<const char*>(buffer), put), false});
    return ok;
  }

  bool Seek(std::int64_t offset, int origin, std::uint64_t& position) override {
    return !Refused(false) && inner->Seek(offset, origin, position);
  }
  bool Size(std::uint64_t& size) override { return !Refused(false) && inner->Size(size); }

  // The model keeps what is synced; the real disk is not asked to, which keeps the
  // tests fast.
  bool Sync() override {
    // A sync is a crash point of its own, and at that point nothing becomes synced.
    if (Refused(true)) return false;
    if (node >= 0) fs.Sync(node);
    return true;
  }

  bool SetPermissions(unsigned mode) override { return !Refused(false) && inner->SetPermissions(mode); }
  bool Identity(platform::FileIdentity& identity) override { return !Refused(false) && inner->Identity(identity); }
  bool QuickIdentity(platform::FileIdentity& identity) override {
    return !Refused(false) && inner->QuickIdentity(identity);
  }
  // A stamp of the mtime: metadata the model does not keep.
  bool MarkState(platform::FileIdentity& identity) override { return !Refused(false) && inner->MarkState(identity); }
  void Settle(platform::FileIdentity& identity) override {
    // A refused look leaves the identity unsettled, so a dead process never treats a state as
    // settled.
    if (!Refused(false)) return inner->Settle(identity);
    identity.settledPending = false;
    identity.settled = false;
  }

 private:
  // Unmodelled files change nothing the model tracks, but die with the process too.
  bool Refused(bool changing) {
    // Only writes, syncs, creations, truncating opens, renames, removals and folder syncs pass
    // changing = true and advance the count. Reads, seeks and looks only check that no crash has
    // happened.
    const bool go = node >= 0 ? fs.Proceed(changing) : fs.Alive();
    if (!go) errno = EIO;
    return !go;
  }

  std::unique_ptr<platform::File> inner;
  PowerLossFileSystem& fs;
  int node;
};

}  // namespace

const char* PowerLossFileSystem::Name(Variant variant) {
  switch (variant) {
    case kUnsyncedDropped: return "everything unsynced dropped";
    case kPrefixKept: return "a prefix of the unsynced writes kept";
    case kSectorsKept: return "random sectors kept";
    case kRenamesUndone: return "names back to the last folder sync";
    default: return "?";
  }
}

// Folders are normalised so that the parent-path lookups in Modelled and SyncDirectory match
// however the caller spelt them.
PowerLossFileSystem::PowerLossFileSystem(std::vector<std::string> watched, platform::FileSystem& base) : base(base) {
  for (const std::string& folder : watched) folders.insert(Normal(folder));
}

std::string PowerLossFileSystem::Normal(const std::string& path) const {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

bool PowerLossFileSystem::Modelled(const std::string& normal) const {
  // A file is modelled only when its parent is exactly a watched folder, so files in subfolders
  // are not.
  return folders.count(std::filesystem::path(normal).parent_path().string()) > 0;
}

int PowerLossFileSystem::NodeOf(const std::string& normal) const {
  const auto it = liveNames.find(normal);
  return it == liveNames.end() ? -1 : it->second;
}

int PowerLossFileSystem::NewNode() {
  nodes.emplace_back();
  return static_cast<int>(nodes.size()) - 1;
}

// Must run after restore and before the steps. Every regular file already present becomes a node
// whose synced and live contents match and whose name counts as synced, so nothing starts out
// pending.
void PowerLossFileSystem::Start(long k) {
  nodes.clear();
  liveNames.clear();
  for (const std::string& folder : folders) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const int node = NewNode();
      nodes[node].synced = nodes[node].live = ReadFile(entry.path());
      liveNames[Normal(entry.path().string())] = node;
    }
  }
  syncedNames = liveNames;
  points = 0;
  crashPoint = k;
  crashed = false;
}

bool PowerLossFileSystem::Proceed(bool changing) {
  if (crashed) return false;
  // Points count from 1. With crashPoint k, the k-th changing operation fails and sets crashed, so
  // k = 1 fails the very first one. The crash comes before the operation takes effect.
  if (changing && ++points == crashPoint) crashed = true;
  return !crashed;
}

void PowerLossFileSystem::Record(int node, Change change) {
  Apply(nodes[node].live, change);
  nodes[node].unsynced.push_back(std::move(change));
}

void PowerLossFileSystem::Sync(int node) {
  // A file sync makes its whole live content durable but not its name; names become durable only
  // through SyncDirectory.
  nodes[node].synced = nodes[node].live;
  nodes[node].unsynced.clear();
}

std::unique_ptr<platform::File> PowerLossFileSystem::Wrap(std::unique_ptr<platform::File> file, int node) {
  // A failed open passes on null, together with the errorCode the base set.
  if (!file) return nullptr;
  return std::make_unique<PowerLossFile>(std::move(file), *this, node);
}

std::unique_ptr<platform::File> PowerLossFileSystem::Open(const std::string& path, int mode, bool create,
                                                          int& errorCode) {
  const std::string normal = Normal(path);
  if (!Alive()) {
    errorCode = EIO;
    return nullptr;
  }
  // A file outside the folders goes straight to the base, but is wrapped so it still stops working
  // at the crash.
  if (!Modelled(normal)) return Wrap(base.Open(path, mode, create, errorCode), -1);
  platform::OpenMode m;
  int node = NodeOf(normal);
  const bool creates = create && node < 0;
  // Opening an existing name creates nothing, and truncating an empty file changes nothing, so
  // neither spends a crash point.
  const bool truncates = platform::DescribeMode(mode, m) && m.truncate && node >= 0 && !nodes[node].live.empty();
  // The point is spent before the real open, so a crash at it leaves the disk untouched.
  if ((creates || truncates) && !Proceed(true)) {
    errorCode = EIO;
    return nullptr;
  }
  auto file = base.Open(path, mode, create, errorCode);
  if (!file) return nullptr;
  if (node < 0) {
    // A new name gets a fresh node. It is live but not in syncedNames until its folder is synced.
    node = NewNode();
    liveNames[normal] = node;
  } else if (truncates) {
    // A truncation is recorded as an unsynced change at offset 0.
    Record(node, {0, {}, true});
  }
  return Wrap(std::move(file), node);
}

std::unique_ptr<platform::File> PowerLossFileSystem::CreateExclusive(const std::string& path, int& errorCode) {
  const std::string normal = Normal(path);
  const bool modelled = Modelled(normal);
  // The point is spent before the real creation, so a crash at it creates no file.
  if (!Alive() || (modelled && !Proceed(true))) {
    errorCode = EIO;
    return nullptr;
  }
  auto file = base.CreateExclusive(path, errorCode);
  // A failed creation passes on null. An unmodelled one is wrapped with node -1.
  if (!file || !modelled) return Wrap(std::move(file), -1);
  const int node = NewNode();
  liveNames[normal] = node;
  return Wrap(std::move(file), node);
}

bool PowerLossFileSystem::Move(const std::string& from, const std::string& to, bool replace) {
  const std::string source = Normal(from), target = Normal(to);
  auto move = [&] { return replace ? base.Rename(from, to) : base.RenameNoReplace(from, to); };
  if (!Modelled(source) && !Modelled(target)) return Alive() && move();
  // A move across the model's boundary cannot be represented, so it stops the test instead of
  // acting as a fault.
  if (!Modelled(source) || !Modelled(target)) throw std::logic_error("rename into or out of a modelled folder");
  // After the point is spent, a failing real rename leaves the names unchanged.
  if (!Proceed(true) || !move()) return false;
  const int node = NodeOf(source);
  // The node follows the name, so the content and pending writes move with it. A replaced target's
  // node leaves liveNames but stays in syncedNames until the folder is synced.
  liveNames.erase(source);
  liveNames[target] = node;
  return true;
}

bool PowerLossFileSystem::Rename(const std::string& from, const std::string& to) { return Move(from, to, true); }

bool PowerLossFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  return Move(from, to, false);
}

bool PowerLossFileSystem::Remove(const std::string& path) {
  const std::string normal = Normal(path);
  if (!Modelled(normal)) return Alive() && base.Remove(path);
  if (!Proceed(true) || !base.Remove(path)) return false;
  // The node stays in nodes and in syncedNames, so a variant that uses synced names brings the
  // file back.
  liveNames.erase(normal);
  return true;
}

bool PowerLossFileSystem::SyncDirectory(const std::string& directory) {
  const std::string folder = Normal(directory);
  // Only a watched folder itself is modelled. Its sync replaces that folder's synced names with
  // its live ones.
  if (!folders.count(folder)) return Alive() && base.SyncDirectory(directory);
  if (!Proceed(true)) return false;
  auto inFolder = [&](const std::string& name) { return std::filesystem::path(name).parent_path() == folder; };
  // Erasing first drops the names removed or renamed away since the last sync.
  std::erase_if(syncedNames, [&](const auto& entry) { return inFolder(entry.first); });
  for (const auto& entry : liveNames)
    if (inFolder(entry.first)) syncedNames.insert(entry);
  return true;
}

platform::FileInfo PowerLossFileSystem::Stat(const std::string& path) {
  // After the crash, a stat returns an empty FileInfo.
  if (!Alive()) return {};
  return base.Stat(path);
}

// Builds the content one node has on disk after the cut, under the given variant.
std::string PowerLossFileSystem::Image(const Node& node, Variant variant, std::mt19937& rng) const {
  // With nothing pending, every variant gives the synced content.
  if (node.unsynced.empty() || variant == kUnsyncedDropped) return node.synced;
  // This variant keeps every written byte and reverts only names, because PowerLoss gives it
  // syncedNames.
  if (variant == kRenamesUndone) return node.live;
  std::string image = node.synced;
  if (variant == kPrefixKept) {
    // kept ranges from 0 to the number pending, so none, some or all of the changes can survive.
    const std::size_t kept = std::uniform_int_distribution<std::size_t>(0, node.unsynced.size())(rng);
    for (std::size_t i = 0; i < kept; ++i) Apply(image, node.unsynced[i]);
    // A truncation next in line is never torn; under this variant it is simply lost.
    if (kept == node.unsynced.size() || node.unsynced[kept].truncate) return image;
    // The next write torn at a sector boundary: its leading sectors reached the disk.
    Change torn = node.unsynced[kept];
    const std::uint64_t end = torn.offset + torn.bytes.size();
    // The cuts are the write's start and each sector boundary inside it. With 512-byte sectors, a
    // 600-byte write at 1000 ends at 1600 and has cuts 1000, 1024 and 1536.
    std::vector<std::uint64_t> cuts{torn.offset};
    for (std::uint64_t cut = (torn.offset / kSectorBytes + 1) * kSectorBytes; cut < end; cut += kSectorBytes)
      cuts.push_back(cut);
    const std::uint64_t cut = cuts[std::uniform_int_distribution<std::size_t>(0, cuts.size() - 1)(rng)];
    torn.bytes.resize(static_cast<std::size_t>(cut - torn.offset));
    // A cut at the write's start keeps none of it.
    if (!torn.bytes.empty()) Apply(image, torn);
    return image;
  }
  // Each sector that the unsynced writes changed reached the disk or not. A lost
  // sector past the synced end holds whatever the disk had there, never zeros for sure.
  const std::string& live = node.live;
  std::uniform_int_distribution<int> coin(0, 1), byte(0, 255);
  // The sectors span the longer of the live and synced contents, so a sector holding only a
  // truncated tail is still visited.
  const std::size_t sectors = (std::max(live.size(), image.size()) + kSectorBytes - 1) / kSectorBytes;
  const std::string synced = node.synced;
  for (std::size_t s = 0; s < sectors; ++s) {
    const std::size_t begin = s * kSectorBytes;
    const std::size_t liveEnd = std::min(live.size(), begin + kSectorBytes);
    const std::size_t syncedEnd = std::min(synced.size(), begin + kSectorBytes);
    // A sector is unchanged only if live and synced end at the same place in it and its bytes
    // match.
    const bool same = liveEnd == syncedEnd &&
                      (begin >= liveEnd || live.compare(begin, liveEnd - begin, synced, begin, liveEnd - begin) == 0);
    // An unchanged sector, a sector wholly past the live end, or a lost coin toss keeps the
    // image's bytes. Otherwise the gap before the sector is filled with random bytes and the live
    // bytes are copied in.
    if (same || begin >= live.size() || !coin(rng)) continue;
    while (image.size() < begin) image.push_back(static_cast<char>(byte(rng)));
    if (image.size() < liveEnd) image.resize(liveEnd);
    std::copy(live.begin() + static_cast<std::ptrdiff_t>(begin), live.begin() + static_cast<std::ptrdiff_t>(liveEnd),
              image.begin() + static_cast<std::ptrdiff_t>(begin));
  }
  // A pending truncation may or may not have reached the disk.
  if (live.size() < image.size() && coin(rng)) image.resize(live.size());
  return image;
}

void PowerLossFileSystem::PowerLoss(Variant variant, std::mt19937& rng) const {
  // The variants that drop unsynced state or undo renames use the names as of the last folder
  // sync; the others use the live names.
  const auto& names = (variant == kUnsyncedDropped || variant == kRenamesUndone) ? syncedNames : liveNames;
  std::map<int, std::string> images;
  for (const auto& [name, node] : names)
    if (!images.count(node)) images[node] = Image(nodes[node], variant, rng);
  for (const std::string& folder : folders) {
    std::vector<std::filesystem::path> present;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.is_regular_file()) present.push_back(entry.path());
    // Paths are collected before removal so the directory is not changed while it is being
    // iterated.
    for (const auto& path : present) std::filesystem::remove(path);
  }
  // Each name is written from its node's image. Files without a name in the chosen map stay
  // removed, and subfolders are left alone.
  for (const auto& [name, node] : names) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(images[node].data(), static_cast<std::streamsize>(images[node].size()));
    if (!out) throw std::runtime_error("cannot write " + name);
  }
}

std::string PowerLossFileSystem::SyncedImage(const std::string& path) const {
  const auto it = syncedNames.find(Normal(path));
  // A name that has not been synced reads as empty; otherwise the result is the node's synced
  // content.
  return it == syncedNames.end() ? std::string() : nodes[it->second].synced;
}

std::string PowerLossFileSystem::LiveImage(const std::string& path) const {
  const int node = NodeOf(Normal(path));
  // A name with no live node reads as empty.
  return node < 0 ? std::string() : nodes[node].live;
}

}  // namespace quelbar::test
