// Gaussian blur passes "b1" (horizontal) and "c1" (vertical): outside the
// image, the nearest edge pixel. The taps beyond either end all read the end
// pixel, so their weights are added up first.
inline float4 blurClampLine(global const float* weights, uint taps, global const ushort* line, uint length,
                            size_t step, int position)
{
    int first = position - (int)(taps / 2);
    uint begin = blurBegin(first);
    uint end = blurEnd(first, length, taps);
    float4 sum = blurSpan(weights, begin, end, line + (size_t)(first + (int)begin) * step, step);
    if (begin > 0)
        sum += blurWeightSum(weights, 0, begin) * convert_float4(vload4(0, line));
    if (end < taps)
        sum += blurWeightSum(weights, end, taps) * convert_float4(vload4(0, line + (size_t)(length - 1) * step));
    return sum;
}

kernel void b1(uint width, uint height, global const float* weights, uint taps, global const ushort* input,
               global ushort* output)
{
    size_t index = get_global_id(0);
    if (index >= (size_t)width * height)
        return;
    uint x = (uint)(index % width);
    blurStore(output, index, blurClampLine(weights, taps, input + (index - x) * 4, width, 4, (int)x));
}

kernel void c1(uint width, uint height, global const float* weights, uint taps, global const ushort* input,
               global ushort* output)
{
    size_t index = get_global_id(0);
    if (index >= (size_t)width * height)
        return;
    size_t x = index % width;
    int y = (int)(index / width);
    blurStore(output, index, blurClampLine(weights, taps, input + x * 4, height, (size_t)width * 4, y));
}
