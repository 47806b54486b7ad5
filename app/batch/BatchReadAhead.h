#pragma once
// Whether the batch may read its next input while it writes the picture in
// hand. Reading ahead holds the next file's bytes, its picture and the
// decoder's buffers beside the picture in hand, while the writer may still
// make a converted copy of that one. It is done only where all of that fits
// within what the program allows itself: the global image limit, the memory
// its images may take (the preferences' cache limit, counted against the
// pixel memory held now) and the process's address space (its limit, counted
// against the space in use now). Decided from the file's header alone,
// before anything is allocated; a row whose input was not read ahead reads
// it when it comes.
#include <cstdint>
#include <string>

// `path` is UTF-8; `pictureInHand` the bytes of the picture being written.
bool BatchReadAheadFits(const std::string& path, std::uint64_t pictureInHand);
