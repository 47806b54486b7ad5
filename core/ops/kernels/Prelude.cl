// Shared by every kernel of the program. Buffers hold the interleaved 16-bit
// R, G, B, A samples of an image, row after row without gaps; the global id of
// a work item is its pixel index y * width + x. Work is enqueued in slices
// rounded up to whole groups, so every kernel ignores ids past the last pixel.

#define SAMPLE_MAX 65535.0f
