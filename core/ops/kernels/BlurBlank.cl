// Gaussian blur passes "d1" (horizontal) and "e1" (vertical): outside the
// image, transparent black. Only the taps inside the image are summed.
inline float4 blurBlankLine(global const float* weights, uint taps, global const ushort* line, uint length,
                            size_t step, int position)
{
    int first = position - (int)(taps / 2);
    uint begin = blurBegin(first);
    uint end = blurEnd(first, length, taps);
    return blurSpan(weights, begin, end, line + (size_t)(first + (int)begin) * step, step);
}

kernel void d1(uint width, uint height, global const float* weights, uint taps, global const ushort* input,
               global ushort* output)
{
    size_t index = get_global_id(0);
    if (index >= (size_t)width * height)
        return;
    uint x = (uint)(index % width);
    blurStore(output, index, blurBlankLine(weights, taps, input + (index - x) * 4, width, 4, (int)x));
}

kernel void e1(uint width, uint height, global const float* weights, uint taps, global const ushort* input,
               global ushort* output)
{
    size_t index = get_global_id(0);
    if (index >= (size_t)width * height)
        return;
    size_t x = index % width;
    int y = (int)(index / width);
    blurStore(output, index, blurBlankLine(weights, taps, input + x * 4, height, (size_t)width * 4, y));
}
