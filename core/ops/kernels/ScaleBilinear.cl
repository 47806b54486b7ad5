// "f6": bilinear scaling, one work item per output pixel. An output pixel that
// spans more than 1.5 source pixels along either axis averages a regular grid
// of bilinear samples: the footprint is halved along both axes until a cell is
// at most 3 source pixels wide, and each cell is sampled at the centres of its
// four quarters, the same points the processor path reaches by recursion.
kernel void f6(global const ushort* source, uint sourceWidth, uint sourceHeight,
               global ushort* result, uint width, uint height)
{
    size_t index = get_global_id(0);
    if (index >= (size_t)width * height)
        return;
    uint x = (uint)(index % width);
    uint y = (uint)(index / width);
    float rx = (float)sourceWidth / (float)width;
    float ry = (float)sourceHeight / (float)height;

    float x0 = (float)x * rx - 0.5f;
    float x1 = (float)(x + 1) * rx - 0.5f;
    float y0 = (float)y * ry - 0.5f;
    float y1 = (float)(y + 1) * ry - 0.5f;
    float w = x1 - x0;
    float h = y1 - y0;

    float4 sample;
    if (w > 1.5f || h > 1.5f) {
        uint n = 2;
        float cw = w;
        float ch = h;
        while (cw * 0.5f > 1.5f || ch * 0.5f > 1.5f) {
            cw *= 0.5f;
            ch *= 0.5f;
            n *= 2;
        }
        float stepX = w / (float)n;
        float stepY = h / (float)n;
        float4 sum = (float4)(0.0f);
        for (uint j = 0; j < n; ++j) {
            float sy = y0 + ((float)j + 0.5f) * stepY;
            float4 row = (float4)(0.0f);
            for (uint i = 0; i < n; ++i)
                row += bilinearPixel(source, sourceWidth, sourceHeight, x0 + ((float)i + 0.5f) * stepX, sy);
            sum += row;
        }
        sample = sum / (float)(n * n);
    } else {
        float xc = ((float)x + 0.5f) * rx - 0.5f;
        float yc = ((float)y + 0.5f) * ry - 0.5f;
        sample = bilinearPixel(source, sourceWidth, sourceHeight, xc, yc);
    }
    storePremultiplied(result, index, sample);
}
