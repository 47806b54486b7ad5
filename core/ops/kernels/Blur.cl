// Gaussian blur passes, one work item per output pixel. Arguments: the image's
// width and height, the pass's weights and their count (odd; the middle one
// weighs the pixel itself), then the input and the output pixels. A pass sums
// weight j times the pixel at offset j - taps / 2 along its row ("b1", "d1",
// "f1") or its column ("c1", "e1", "g1"), reading pixels outside the image by
// its edge rule.

// Sums are gathered in runs of this many taps, so that long kernels stay well
// within half a unit of the exact sum in float.
#define BLUR_RUN 16

// Taps begin ... end - 1 over consecutive pixels of a line, the first at
// `pixels`, the next `step` samples further on.
inline float4 blurSpan(global const float* weights, uint begin, uint end, global const ushort* pixels, size_t step)
{
    float4 sum = (float4)(0.0f);
    uint j = begin;
    while (j < end) {
        uint stop = min(end, j + BLUR_RUN);
        float4 run = (float4)(0.0f);
        for (; j < stop; ++j, pixels += step)
            run += weights[j] * convert_float4(vload4(0, pixels));
        sum += run;
    }
    return sum;
}

inline float blurWeightSum(global const float* weights, uint begin, uint end)
{
    float sum = 0.0f;
    for (uint j = begin; j < end; ++j)
        sum += weights[j];
    return sum;
}

// The taps that fall inside a line of `length` pixels when the first tap is at
// `first`: begin ... end - 1.
inline uint blurBegin(int first)
{
    return (uint)max(0, -first);
}

inline uint blurEnd(int first, uint length, uint taps)
{
    return (uint)clamp((int)length - first, 0, (int)taps);
}

// Rounded half away from zero and limited to 0 ... 65535.
inline void blurStore(global ushort* output, size_t index, float4 sum)
{
    vstore4(convert_ushort4_sat(round(sum)), index, output);
}
