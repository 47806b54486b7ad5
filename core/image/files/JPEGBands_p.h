#pragma once
// How the rows of a large single-scan JPEG are shared among decoders of their
// own over the same bytes. Huffman-coded data cannot be entered in its middle,
// so every decoder entropy-decodes the picture from its top, skipping the rows
// above its band (no inverse DCT, upsampling or colour conversion there), and
// does the whole work only for its band. A band further down costs more to
// reach, so each band is a fixed share of the one above it and all end about
// together.
#include <cstdint>
#include <vector>

namespace Vellora::JPEGDetail {

// Rows [first, last) of the picture.
struct RowBand {
    unsigned int first = 0;
    unsigned int last = 0;
};

// The bands of a width x height picture for `threads` threads, top to bottom,
// covering every row once; every band but the first starts on a multiple of
// `rowsPerIMCU` (the rows of one row of MCUs), where a decoder's skip ends
// exactly. One band, the whole picture, when the picture is too small for
// more to pay or there is one thread.
std::vector<RowBand> DecoderBands(unsigned int width, unsigned int height, unsigned int rowsPerIMCU,
                                  unsigned int threads);

// The rows a decoder skips between two looks at the stop: a multiple of
// `rowsPerIMCU`, at least one row of MCUs, about as many pixels in all
// whatever the width. Where upsampling looks at the rows around each one,
// libjpeg decodes the last row of MCUs of every skip in full, so the pieces
// are long.
unsigned int SkipPieceRows(unsigned int width, unsigned int rowsPerIMCU);

} // namespace Vellora::JPEGDetail
