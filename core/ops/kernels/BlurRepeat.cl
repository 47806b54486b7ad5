// Gaussian blur passes "f1" (horizontal) and "g1" (vertical): outside the
// image, the image repeated. The taps are summed in spans that run to the end
// of the line and start again at its beginning.
inline float4 blurRepeatLine(global const float* weights, uint taps, global const ushort* line, uint length,
                             size_t step, int position)
{
    int start = (position - (int)(taps / 2)) % (int)length;
    uint at = (uint)(start < 0 ? start + (int)length : start);
    float4 sum = (float4)(0.0f);
    uint j = 0;
    while (j < taps) {
        uint end = min(taps, j + (length - at));
        sum += blurSpan(weights, j, end, line + (size_t)at * step, step);
        j = end;
        at = 0;
    }
    return sum;
}

kernel void f1(uint width, uint height, global const float* weights, uint taps, global const ushort* input,
               global ushort* output)
{
    size_t index = get_global_id(0);
    if (index >= (size_t)width * height)
        return;
    uint x = (uint)(index % width);
    blurStore(output, index, blurRepeatLine(weights, taps, input + (index - x) * 4, width, 4, (int)x));
}

kernel void g1(uint width, uint height, global const float* weights, uint taps, global const ushort* input,
               global ushort* output)
{
    size_t index = get_global_id(0);
    if (index >= (size_t)width * height)
        return;
    size_t x = index % width;
    int y = (int)(index / width);
    blurStore(output, index, blurRepeatLine(weights, taps, input + x * 4, height, (size_t)width * 4, y));
}
