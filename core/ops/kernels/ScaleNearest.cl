// "a6": nearest-neighbour scaling, one work item per output pixel.
kernel void a6(global const ushort* source, uint sourceWidth, uint sourceHeight,
               global ushort* result, uint width, uint height)
{
    size_t index = get_global_id(0);
    if (index >= (size_t)width * height)
        return;
    uint x = (uint)(index % width);
    uint y = (uint)(index / width);
    float rx = (float)sourceWidth / (float)width;
    float ry = (float)sourceHeight / (float)height;
    // Halves go up; no half-pixel offset, so row and column 0 map to 0.
    int sx = (int)floor((float)x * rx + 0.5f);
    int sy = (int)floor((float)y * ry + 0.5f);
    sx = max(min(sx, (int)sourceWidth - 1), 0);
    sy = max(min(sy, (int)sourceHeight - 1), 0);
    vstore4(vload4((size_t)sy * sourceWidth + (size_t)sx, source), index, result);
}
