/*
 * Keeps, under one mutex, a short most-recently-used list of index files by name, each with the
 * latest state an open met and, once read, the bytes of that state. RecallIndexImage records the
 * state and tells whether it repeats; RememberIndexImage attaches bytes read in a settled state;
 * RecallIndexImageInState only looks. A change of state drops the bytes. Turning images off clears
 * the list; the sharer pointer is kept apart from it.
 */
#include "index/SharedIndexImages.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <utility>

namespace quelbar {
namespace {

struct KnownIndex {
  std::string fileName;
  platform::FileIdentity state;
  std::shared_ptr<const std::string> image;  // null: the state was met, its bytes not read
};

std::mutex guard;
std::list<KnownIndex> known;  // most recently used first
std::atomic<bool> enabled{true};
std::atomic<IndexImageSharer> sharerInUse{nullptr};

std::list<KnownIndex>::iterator Find(const std::string& fileName) {
  return std::find_if(known.begin(), known.end(), [&](const KnownIndex& k) { return k.fileName == fileName; });
}

// Puts fileName, found at it (or not, at end), first, in this state, dropping the least
// recently used file.
KnownIndex& Front(std::list<KnownIndex>::iterator it, const std::string& fileName,
                  const platform::FileIdentity& state) {
  if (it == known.end()) {
    known.push_front({fileName, state, nullptr});
    // With kSharedIndexImageFiles at 4, a fifth name pushes out the least recently used file,
    // never the one just added.
    if (known.size() > std::size_t{kSharedIndexImageFiles}) known.pop_back();
    return known.front();
  }
  known.splice(known.begin(), known, it);
  // Bytes answer only for the state they were read in, so a file met in another state loses them.
  if (!known.front().state.SameState(state)) {
    known.front().state = state;
    known.front().image.reset();
  }
  return known.front();
}

}  // namespace

std::shared_ptr<const std::string> RecallIndexImage(const std::string& fileName, const platform::FileIdentity& state,
                                                    bool& seenBefore) {
  seenBefore = false;
  // A state that is not settled is not recorded at all, so it can never count as a repeat.
  if (!enabled.load(std::memory_order_relaxed) || !state.settled) return nullptr;
  std::lock_guard<std::mutex> lock(guard);
  const auto it = Find(fileName);
  // Taken before Front, which overwrites the state: true only when the recorded state equals this
  // one, as for a second open of an unchanged file.
  seenBefore = it != known.end() && it->state.SameState(state);
  return Front(it, fileName, state).image;
}

std::shared_ptr<const std::string> RecallIndexImageInState(const std::string& fileName,
                                                           const platform::FileIdentity& state) {
  if (!enabled.load(std::memory_order_relaxed)) return nullptr;
  std::lock_guard<std::mutex> lock(guard);
  const auto it = Find(fileName);
  // Only a file with bytes in exactly this state answers; moving it first keeps the image in use
  // from being dropped.
  if (it == known.end() || !it->image || !it->state.SameState(state)) return nullptr;
  known.splice(known.begin(), known, it);  // in use: the last to be dropped
  return known.front().image;
}

void RememberIndexImage(const std::string& fileName, const platform::FileIdentity& state,
                        std::shared_ptr<const std::string> image) {
  // Bytes whose length differs from the state's size are refused, e.g. 999 bytes for a state of
  // size 1000.
  if (!enabled.load(std::memory_order_relaxed) || !state.settled || !image || image->size() != state.size ||
      image->size() > kMaxSharedIndexImage)
    return;
  std::lock_guard<std::mutex> lock(guard);
  // Front puts the file first, replacing a differing state, and the new image replaces any earlier
  // one.
  Front(Find(fileName), fileName, state).image = std::move(image);
}

void ForgetAllIndexImages() {
  std::lock_guard<std::mutex> lock(guard);
  known.clear();
}

void SetIndexImageSharer(IndexImageSharer sharer) { sharerInUse.store(sharer); }

std::shared_ptr<const std::string> HeldIndexImage(const std::string& fileName, const std::string& bytes) {
  // Loaded once, so a concurrent SetIndexImageSharer cannot change the pointer between the test
  // and the call.
  const IndexImageSharer sharer = sharerInUse.load();
  return sharer ? sharer(fileName, bytes) : nullptr;
}

void SetIndexImagesEnabled(bool on) {
  enabled.store(on);
  if (!on) ForgetAllIndexImages();
}

bool IndexImagesEnabled() { return enabled.load(); }

}  // namespace quelbar
