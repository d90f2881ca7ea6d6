// The bytes of index files as the process read them in settled states, so that a search
// that opens a file in exactly such a state answers its header, directory probes and
// lists from memory instead of reading them again.
//
// An image answers only for the exact state it was read in: device, inode, ctime and
// size, settled (the clock that stamps changes had passed the ctime, so any later change,
// a write in place of the same size or a rename over the name included, gives another
// state). States that are not settled are never remembered.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/file/FileSystem.h"

namespace quelbar {

// Index files remembered at once (by name); the least recently used is dropped first.
constexpr int kSharedIndexImageFiles = 4;
// Larger files are read as before.
constexpr std::size_t kMaxSharedIndexImage = std::size_t{16} << 20;

// What the process knows of the index file fileName in this state: its bytes, or null.
// seenBefore tells whether an earlier open met the file in this very state (an image is
// worth reading only for a state that searches meet more than once). A state that is not
// settled knows nothing. Records this state as the file's latest.
std::shared_ptr<const std::string> RecallIndexImage(const std::string& fileName, const platform::FileIdentity& state,
                                                    bool& seenBefore);
// The image remembered for fileName in exactly this state (device, inode, ctime and
// size), or null; state need not be settled, the remembered one is. Records nothing:
// an open that follows goes by RecallIndexImage as before.
std::shared_ptr<const std::string> RecallIndexImageInState(const std::string& fileName,
                                                           const platform::FileIdentity& state);
// Remembers image as the bytes of fileName in this settled state, in place of anything
// known of the file before.
void RememberIndexImage(const std::string& fileName, const platform::FileIdentity& state,
                        std::shared_ptr<const std::string> image);
void ForgetAllIndexImages();

// Where else the process may hold bytes of an index file (the parameter index's own
// memories): given bytes read from fileName, a hold on an equal copy, or null. With it
// an image read for searches is kept once, not beside an equal copy.
using IndexImageSharer = std::shared_ptr<const std::string> (*)(const std::string& fileName,
                                                                const std::string& bytes);
void SetIndexImageSharer(IndexImageSharer sharer);
// The sharer's hold on bytes equal to these, or null.
std::shared_ptr<const std::string> HeldIndexImage(const std::string& fileName, const std::string& bytes);
// Off, every search reads the file (the plain path; for comparisons in tests).
void SetIndexImagesEnabled(bool enabled);
bool IndexImagesEnabled();

}  // namespace quelbar
