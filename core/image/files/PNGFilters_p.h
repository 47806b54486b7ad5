#pragma once
// The row filters of PNG image data (filter method 0): each row of bytes is
// stored as a type byte and the row's differences to its neighbours. The
// writer picks the type the way libpng's adaptive filtering does; the reader
// undoes any of them. Rows hold whole pixels of at least one byte
// (`bytesPerPixel` 1 to 8).
#include <cstddef>

namespace Vellora::PNGDetail {

enum FilterType : unsigned char { FilterNone = 0, FilterSub = 1, FilterUp = 2, FilterAverage = 3, FilterPaeth = 4 };

// Writes the type byte and the filtered bytes of `row` (`rowBytes` long) to
// `out` (1 + rowBytes). The type is the one whose bytes, read as signed,
// have the smallest sum of magnitudes; a tie goes to the lower type.
// `above` is the row before, all zeros for the first row.
void FilterRow(const unsigned char* row, const unsigned char* above, std::size_t rowBytes, unsigned int bytesPerPixel,
               unsigned char* out);

// Undoes the filter of `row` in place: `row` starts with the type byte, the
// `rowBytes` bytes after it become the row's own. `above` is the row before,
// already unfiltered (all zeros for the first row). False for an unknown type.
bool UnfilterRow(unsigned char* row, const unsigned char* above, std::size_t rowBytes, unsigned int bytesPerPixel);

} // namespace Vellora::PNGDetail
