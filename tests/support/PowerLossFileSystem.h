// A file system double that models what a disk holds after a power cut: per file, the
// bytes as of its last successful sync, and per folder, the names as of its last sync.
// Everything else (writes not synced, names created, renamed or removed since the
// folder's sync) may be lost. It stands in for a whole process run: at a chosen crash
// point it refuses that call and every later one, as if the machine had stopped there,
// and a test then writes the disk image of one power-loss variant into the real folders
// and reopens them.
#pragma once

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/file/FileSystem.h"

namespace quelbar::test {

class PowerLossFileSystem : public platform::FileSystem {
 public:
  enum Variant {
    kUnsyncedDropped,  // every unsynced write and every unsynced name change lost
    kPrefixKept,       // names as last seen; a random prefix of each file's unsynced writes kept, the next one torn
    kSectorsKept,      // names as last seen; each changed 512-byte sector kept or lost at random
    kRenamesUndone,    // every write kept; names back to the folders' last sync
    kVariantCount
  };
  static const char* Name(Variant variant);
  static constexpr std::size_t kSectorBytes = 512;

  // Only files directly in these folders are modelled; others pass through untouched.
  explicit PowerLossFileSystem(std::vector<std::string> folders,
                               platform::FileSystem& base = platform::PosixFileSystem());

  // Takes the folders as they are now as fully synced, and arms crash point k: the k-th
  // changing call from now on (a write, sync, folder sync, create, rename or remove, in
  // the folders; counting from 1) is refused, and so is every call after it. k = 0
  // arms none.
  void Start(long crashPoint);
  // Changing calls made since Start.
  long Points() const { return points; }
  bool Crashed() const { return crashed; }

  // Writes into the folders what the disk would hold after a power cut now, in that
  // variant; rng decides what the random variants keep. Repeatable: the model is not
  // changed, so several variants can be tried on one run. No file may be open.
  void PowerLoss(Variant variant, std::mt19937& rng) const;

  // What a modelled file holds at the last sync and now; for tests of this double.
  std::string SyncedImage(const std::string& path) const;
  std::string LiveImage(const std::string& path) const;

  std::unique_ptr<platform::File> Open(const std::string& path, int mode, bool create, int& errorCode) override;
  std::unique_ptr<platform::File> CreateExclusive(const std::string& path, int& errorCode) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool RenameNoReplace(const std::string& from, const std::string& to) override;
  bool Remove(const std::string& path) override;
  bool SyncDirectory(const std::string& directory) override;
  platform::FileInfo Stat(const std::string& path) override;

  // One write or truncation not yet synced.
  struct Change {
    std::uint64_t offset = 0;
    std::string bytes;
    bool truncate = false;  // to offset
  };
  // The contents of one file (an inode): names may come and go, it stays.
  struct Node {
    std::string synced;
    std::string live;
    std::vector<Change> unsynced;
  };

  // Calls of the open files; true when the call may go ahead.
  bool Proceed(bool changing);
  bool Alive() const { return !crashed; }
  void Record(int node, Change change);
  void Sync(int node);

 private:
  bool Modelled(const std::string& path) const;
  std::string Normal(const std::string& path) const;
  int NodeOf(const std::string& normal) const;
  int NewNode();
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file, int node);
  bool Move(const std::string& from, const std::string& to, bool replace);
  std::string Image(const Node& node, Variant variant, std::mt19937& rng) const;

  platform::FileSystem& base;
  std::set<std::string> folders;
  std::vector<Node> nodes;
  std::map<std::string, int> liveNames;    // normal path -> node
  std::map<std::string, int> syncedNames;  // as of each folder's last sync
  long points = 0;
  long crashPoint = 0;
  bool crashed = false;
};

}  // namespace quelbar::test
