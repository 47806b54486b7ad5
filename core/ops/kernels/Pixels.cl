// Pixel access of the resamplers: premultiplied floats (red * alpha,
// green * alpha, blue * alpha, alpha) on the scale 0 ... 1.

// Edges repeat outward: coordinates are clamped to the image.
inline float4 premultipliedPixel(global const ushort* pixels, uint width, uint height, int x, int y)
{
    x = clamp(x, 0, (int)width - 1);
    y = clamp(y, 0, (int)height - 1);
    float4 p = convert_float4(vload4((size_t)y * width + (size_t)x, pixels)) / SAMPLE_MAX;
    return (float4)(p.xyz * p.w, p.w);
}

inline ushort toSample(float v)
{
    // Truncated like the processor path; NaN falls through to 0.
    if (v > 1.0f)
        return (ushort)65535;
    if (v > 0.0f)
        return (ushort)(v * SAMPLE_MAX);
    return (ushort)0;
}

// Undoes the premultiplication; a pixel without alpha becomes transparent black.
inline void storePremultiplied(global ushort* pixels, size_t index, float4 sample)
{
    float k = sample.w != 0.0f ? 1.0f / sample.w : 0.0f;
    ushort4 out = (ushort4)(toSample(sample.x * k), toSample(sample.y * k), toSample(sample.z * k), toSample(sample.w));
    vstore4(out, index, pixels);
}

inline float4 bilinearPixel(global const ushort* pixels, uint width, uint height, float x, float y)
{
    float fx0 = floor(x);
    float fy0 = floor(y);
    int ix = (int)fx0;
    int iy = (int)fy0;
    float fx = x - fx0;
    float fy = y - fy0;
    float4 p00 = premultipliedPixel(pixels, width, height, ix, iy);
    float4 p10 = premultipliedPixel(pixels, width, height, ix + 1, iy);
    float4 p01 = premultipliedPixel(pixels, width, height, ix, iy + 1);
    float4 p11 = premultipliedPixel(pixels, width, height, ix + 1, iy + 1);
    return (p00 * (1.0f - fx) + p10 * fx) * (1.0f - fy) + (p01 * (1.0f - fx) + p11 * fx) * fy;
}
