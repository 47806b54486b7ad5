/*
 * Chooses and applies PNG row filters when encoding and undoes them when decoding. FilterRow adds
 * up the filtered magnitudes of the row for the five types, keeps the type with the smallest sum
 * and writes its type byte followed by the filtered bytes. UnfilterRow reads that type byte and
 * restores the row in place. Filtering reads only raw bytes, so it can work on sixteen at once
 * with SSE2, while undoing Sub, Average and Paeth needs the restored pixel to the left and goes
 * pixel by pixel. Rows must be decoded top to bottom, because `above` has to be restored already.
 */
#include "core/image/files/PNGFilters_p.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Vellora::PNGDetail {

namespace {

// ------------------------------------------------------------ one byte at a time

unsigned char paethPredictor(int a, int b, int c)
{
    // With p = a + b - c, the distance from p to a reduces to |b - c| and to b to |a - c|. For
    // a=10, b=20, c=12 the distances are 8, 2 and 6, so b is returned. Ties go to a, then b, then
    // c, an order the PNG format fixes and paeth16 must match.
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    return (unsigned char)(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The byte filter `type` makes of x, with a to its left, b above and c above left.
unsigned char filterByte(unsigned int type, unsigned char x, unsigned char a, unsigned char b, unsigned char c)
{
    // Differences wrap modulo 256, which the additions on the undoing side reverse exactly. The
    // sum a + b is taken as int, so 255 + 255 halves to 255 without losing the carry.
    switch (type) {
    case FilterSub:
        return (unsigned char)(x - a);
    case FilterUp:
        return (unsigned char)(x - b);
    case FilterAverage:
        return (unsigned char)(x - ((a + b) >> 1));
    case FilterPaeth:
        return (unsigned char)(x - paethPredictor(a, b, c));
    default:
        return x;
    }
}

// A filtered byte read as signed, without its sign: libpng's measure.
unsigned int magnitude(unsigned char v)
{
    // 255 stands for -1 and counts as 1; 128 stays 128.
    return v < 128 ? v : 256u - v;
}

// ------------------------------------------------------------ sixteen bytes at a time

__m128i select(__m128i mask, __m128i ifSet, __m128i otherwise)
{
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, otherwise));
}

// Lanes here stay within -510..510, so negating one cannot overflow.
__m128i absolute16(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// The Paeth predictor of 16-bit lanes holding bytes.
__m128i paeth16(__m128i a, __m128i b, __m128i c)
{
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i pa = absolute16(bc);
    const __m128i pb = absolute16(ac);
    // (b - c) + (a - c) equals a + b - 2c, the same third distance as in paethPredictor.
    const __m128i pc = absolute16(_mm_add_epi16(bc, ac));
    const __m128i smallest = _mm_min_epi16(pa, _mm_min_epi16(pb, pc));
    const __m128i nearest = select(_mm_cmpeq_epi16(pb, smallest), b, c);
    // Testing pa last lets a override the choice between b and c, which keeps the tie order a, b,
    // c.
    return select(_mm_cmpeq_epi16(pa, smallest), a, nearest);
}

// Widens the bytes to 16 bits because the distances can reach 510. Each predictor is one of its
// three input bytes, so packing with saturation changes nothing.
__m128i paethBytes(__m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i high = paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    return _mm_packus_epi16(low, high);
}

// floor((a + b) / 2) of bytes: the rounded-up average less the dropped half.
__m128i averageFloor(__m128i a, __m128i b)
{
    // For 3 and 4 the rounded average is 4, the xor has its low bit set, and 4 - 1 gives 3.
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Vector form of magnitude: the smaller of v and its wrapped negation as unsigned bytes, so 200
// becomes 56 and 128 stays 128.
__m128i magnitudes(__m128i v)
{
    return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
}

__m128i load(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Sums the sixteen magnitudes into the two 64-bit lanes of `sum`.
void accumulate(__m128i& sum, __m128i filtered)
{
    // The sum of absolute differences against zero adds each half of eight bytes into its own
    // 64-bit lane, so no byte sum can overflow.
    sum = _mm_add_epi64(sum, _mm_sad_epu8(magnitudes(filtered), _mm_setzero_si128()));
}

std::uint64_t total(__m128i sum)
{
    std::uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sum);
    return lanes[0] + lanes[1];
}

// The first bytes of a row have no left neighbour within the row, so they
// and the bytes after the last full block go one at a time. Blocks start at
// byte 16, where the pixel to the left is always inside the row.
constexpr std::size_t FirstBlock = 16;

// Writes rowBytes filtered bytes to `out`, without the type byte. `out` must not overlap `row`,
// since later bytes still need the raw left neighbours. bpp may be at most 16, or the loads at i -
// bpp would start before the row.
void filterWith(unsigned int type, const unsigned char* row, const unsigned char* above, std::size_t rowBytes,
                unsigned int bpp, unsigned char* out)
{
    const std::size_t head = rowBytes < FirstBlock ? rowBytes : FirstBlock;
    for (std::size_t i = 0; i < head; ++i)
        out[i] = filterByte(type, row[i], i >= bpp ? row[i - bpp] : 0, above[i], i >= bpp ? above[i - bpp] : 0);
    std::size_t i = head;
    // A row of 40 bytes runs 0 to 15 singly, 16 to 31 as one block and 32 to 39 singly.
    for (; i + 16 <= rowBytes; i += 16) {
        const __m128i x = load(row + i);
        __m128i f;
        switch (type) {
        case FilterSub:
            f = _mm_sub_epi8(x, load(row + i - bpp));
            break;
        case FilterUp:
            f = _mm_sub_epi8(x, load(above + i));
            break;
        case FilterAverage:
            f = _mm_sub_epi8(x, averageFloor(load(row + i - bpp), load(above + i)));
            break;
        case FilterPaeth:
            f = _mm_sub_epi8(x, paethBytes(load(row + i - bpp), load(above + i), load(above + i - bpp)));
            break;
        default:
            f = x;
            break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), f);
    }
    // Reached only with i at 16 or more, so the left neighbour needs no check.
    for (; i < rowBytes; ++i)
        out[i] = filterByte(type, row[i], row[i - bpp], above[i], above[i - bpp]);
}

// ------------------------------------------------------------ undoing, a pixel at a time

// One pixel of N bytes in the low bytes of a register.
template <unsigned int N>
__m128i loadPixel(const unsigned char* p)
{
    // Copying exactly N bytes avoids reading past the row's end, and the cleared rest keeps the
    // unused lanes zero. N can be at most 8.
    std::uint64_t v = 0;
    std::memcpy(&v, p, N);
    return _mm_cvtsi64_si128(static_cast<long long>(v));
}

template <unsigned int N>
void storePixel(unsigned char* p, __m128i v)
{
    const auto bits = static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
    std::memcpy(p, &bits, N);
}

// Handles Sub, Average and Paeth only; any other type would be undone as Paeth. rowBytes must be a
// multiple of N, otherwise the last pixel would be read and written past the end of the row.
template <unsigned int N>
void unfilterPixels(unsigned int type, unsigned char* x, const unsigned char* above, std::size_t rowBytes)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero; // the pixel to the left, already undone
    __m128i c = zero; // the pixel above left
    for (std::size_t i = 0; i < rowBytes; i += N) {
        const __m128i f = loadPixel<N>(x + i);
        const __m128i b = loadPixel<N>(above + i);
        switch (type) {
        case FilterSub:
            a = _mm_add_epi8(f, a);
            break;
        case FilterAverage:
            a = _mm_add_epi8(f, averageFloor(a, b));
            break;
        default: { // Paeth
            // Only the low eight bytes are widened, which covers the largest pixel of 8 bytes.
            const __m128i predicted = paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                              _mm_unpacklo_epi8(c, zero));
            a = _mm_add_epi8(f, _mm_packus_epi16(predicted, zero));
            // Must follow the prediction: this pixel's b is the next pixel's c. The other types
            // never read c.
            c = b;
            break;
        }
        }
        storePixel<N>(x + i, a);
    }
}

// Fallback for pixel sizes without an unfilterPixels instance. It must run in ascending order,
// since x[i - bpp] has to be restored before x[i] uses it.
void unfilterBytes(unsigned int type, unsigned char* x, const unsigned char* above, std::size_t rowBytes,
                   unsigned int bpp)
{
    for (std::size_t i = 0; i < rowBytes; ++i) {
        const unsigned char a = i >= bpp ? x[i - bpp] : 0;
        const unsigned char c = i >= bpp ? above[i - bpp] : 0;
        switch (type) {
        case FilterSub:
            x[i] = (unsigned char)(x[i] + a);
            break;
        case FilterAverage:
            x[i] = (unsigned char)(x[i] + ((a + above[i]) >> 1));
            break;
        default:
            x[i] = (unsigned char)(x[i] + paethPredictor(a, above[i], c));
            break;
        }
    }
}

} // namespace

// `out` needs room for rowBytes + 1 bytes. `above` is the raw previous row and is read whichever
// type wins, so it must hold rowBytes bytes even for the first row, where PNG takes them as zero.
void FilterRow(const unsigned char* row, const unsigned char* above, std::size_t rowBytes, unsigned int bpp,
               unsigned char* out)
{
    // The sums of all five types in one pass, then the chosen one written.
    std::uint64_t sums[5] = {};
    const std::size_t head = rowBytes < FirstBlock ? rowBytes : FirstBlock;
    for (std::size_t i = 0; i < head; ++i) {
        const unsigned char a = i >= bpp ? row[i - bpp] : 0;
        const unsigned char c = i >= bpp ? above[i - bpp] : 0;
        for (unsigned int type = 0; type < 5; ++type)
            sums[type] += magnitude(filterByte(type, row[i], a, above[i], c));
    }
    __m128i none = _mm_setzero_si128(), sub = none, up = none, average = none, paeth = none;
    std::size_t i = head;
    for (; i + 16 <= rowBytes; i += 16) {
        const __m128i x = load(row + i);
        const __m128i a = load(row + i - bpp);
        const __m128i b = load(above + i);
        const __m128i c = load(above + i - bpp);
        accumulate(none, x);
        accumulate(sub, _mm_sub_epi8(x, a));
        accumulate(up, _mm_sub_epi8(x, b));
        accumulate(average, _mm_sub_epi8(x, averageFloor(a, b)));
        accumulate(paeth, _mm_sub_epi8(x, paethBytes(a, b, c)));
    }
    for (; i < rowBytes; ++i) {
        for (unsigned int type = 0; type < 5; ++type)
            sums[type] += magnitude(filterByte(type, row[i], row[i - bpp], above[i], above[i - bpp]));
    }
    // Joins the block sums to those of the single bytes at both ends; the filter constants serve
    // as indices into `sums`.
    sums[FilterNone] += total(none);
    sums[FilterSub] += total(sub);
    sums[FilterUp] += total(up);
    sums[FilterAverage] += total(average);
    sums[FilterPaeth] += total(paeth);

    unsigned int best = FilterNone;
    for (unsigned int type = 1; type < 5; ++type)
        if (sums[type] < sums[best])
            best = type;
    out[0] = (unsigned char)best;
    filterWith(best, row, above, rowBytes, bpp, out + 1);
}

// `row` starts with the type byte, and the restored pixels stay at row + 1. The type byte is left
// as it was, so a second call would undo the filter again. An unknown type returns false with the
// row unchanged.
bool UnfilterRow(unsigned char* row, const unsigned char* above, std::size_t rowBytes, unsigned int bpp)
{
    const unsigned int type = row[0];
    unsigned char* x = row + 1;
    switch (type) {
    case FilterNone:
        return true;
    case FilterUp: {
        // Up depends only on the row above, so whole blocks can be restored at once.
        std::size_t i = 0;
        for (; i + 16 <= rowBytes; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i), _mm_add_epi8(load(x + i), load(above + i)));
        for (; i < rowBytes; ++i)
            x[i] = (unsigned char)(x[i] + above[i]);
        return true;
    }
    case FilterSub:
    case FilterAverage:
    case FilterPaeth:
        // A pixel size fixed at compile time lets each copy in unfilterPixels have a constant
        // length.
        switch (bpp) {
        case 3:
            unfilterPixels<3>(type, x, above, rowBytes);
            return true;
        case 4:
            unfilterPixels<4>(type, x, above, rowBytes);
            return true;
        case 6:
            unfilterPixels<6>(type, x, above, rowBytes);
            return true;
        case 8:
            unfilterPixels<8>(type, x, above, rowBytes);
            return true;
        default:
            unfilterBytes(type, x, above, rowBytes, bpp);
            return true;
        }
    default:
        return false;
    }
}

} // namespace Vellora::PNGDetail
