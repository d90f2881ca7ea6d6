// What the process knows of the pointer-tile chains of the database files it has
// walked, kept across opens and access objects so that a fresh open need not walk the
// chain from its first tile again.
//
// An entry answers only for the exact state of the file it was learned from: device,
// inode, ctime and size. Any change to the file, by this process or another, by a pack
// or by a copy over it, gives another state, and the next open walks afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "paramdb/DBPointerTile.h"
#include "platform/file/FileSystem.h"

namespace quelbar {

// Files remembered at once; the least recently used is dropped first.
constexpr int kSharedTileCacheFiles = 8;

// Fills cache with what is known of the file in exactly this state (its list of offsets
// shared, not copied). False, with cache untouched, when nothing is. Only settled states
// are remembered, so a state equal to one needs no settling to be recalled.
bool RecallTiles(const platform::FileIdentity& state, DBTileCache& cache) noexcept;
// Remembers cache as the knowledge of the file in this state, in place of anything
// known of the file before. A state that is not settled is not remembered, and what was
// known of the file is dropped.
void RememberTiles(const platform::FileIdentity& state, const DBTileCache& cache) noexcept;
void ForgetAllTiles();

// Tiles kept of one file state at most (512 bytes each).
constexpr std::size_t kSharedTileContents = 1024;

// The count word and the tiles that read snapshots took from the file in exactly this
// state, for a snapshot that found the file in it (settled or not yet decided). False
// when none are known.
bool RecallTileContents(const platform::FileIdentity& state, bool& countKnown, std::int32_t& count,
                        std::shared_ptr<const std::vector<DBTileSnapshot::Tile>>& tiles) noexcept;
// Adds what a read snapshot took (the count, when countKnown, and the tiles it read) to
// what is known of the file in this state. Only for what was read while the file was in
// this state throughout (the same settled state before the first read and after the
// last); anything known of another state of the file is dropped.
void RememberTileContents(const platform::FileIdentity& state, bool countKnown, std::int32_t count,
                          const std::vector<DBTileSnapshot::Tile>& tiles) noexcept;

// The slot words a writer of this process set since a state whose slot words were all
// read, change by change: each from the very state the last one left to a settled one.
// (number, slot word) pairs in the order they were set.
using SlotChanges = std::vector<std::pair<std::int32_t, std::int32_t>>;
// Changes kept at most per file; a longer log is dropped.
constexpr std::size_t kSlotLogChanges = 4096;

// Starts the log of the file at a settled state whose slot words, count and chain were
// read whole; it replaces the file's log.
void StartSlotLog(const platform::FileIdentity& state) noexcept;
// Adds the slots an own change set, when it went from the state the log ends in to a
// settled one; otherwise (a failed or unsettled change, a log that ends elsewhere) the
// file's log is dropped. A change that wrote anything but records, slots and the count an
// added set raises gives no slots here: callers drop the log for it instead.
void LogSlotChanges(const platform::FileIdentity& before, const platform::FileIdentity& after,
                    const SlotChanges& slots) noexcept;
void DropSlotLog(const platform::FileIdentity& state) noexcept;
// The slots set since base when the log of the file starts at base and ends at now.
bool SlotChangesSince(const platform::FileIdentity& base, const platform::FileIdentity& now,
                      SlotChanges& changes) noexcept;

}  // namespace quelbar
