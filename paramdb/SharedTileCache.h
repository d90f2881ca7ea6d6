// What the process knows of the pointer-tile chains of the database files it has
// walked, kept across opens and access objects so that a fresh open need not walk the
// chain from its first tile again.
//
// An entry answers only for the exact state of the file it was learned from: device,
// inode, ctime and size. Any change to the file, by this process or another, by a pack
// or by a copy over it, gives another state, and the next open walks afresh.
#pragma once

#include "paramdb/DBPointerTile.h"
#include "platform/file/FileSystem.h"

namespace quelbar {

// Files remembered at once; the least recently used is dropped first.
constexpr int kSharedTileCacheFiles = 8;

// Fills cache with what is known of the file in exactly this state. False, with cache
// untouched, when nothing is, or what is known does not fit the file.
bool RecallTiles(const platform::FileIdentity& state, DBTileCache& cache) noexcept;
// Remembers cache as the knowledge of the file in this state, in place of anything
// known of the file before. A state that is not settled is not remembered, and what was
// known of the file is dropped.
void RememberTiles(const platform::FileIdentity& state, const DBTileCache& cache) noexcept;
void ForgetAllTiles();

}  // namespace quelbar
