/* Build-time tool: compresses the OpenCL kernel sources with zlib and writes
 * them as byte arrays into one C++ source of the core library.
 *
 *   vellora_embed_kernels <output.cpp> <source.cl>...
 *
 * Only the base names of the sources go into the output, so the generated file
 * does not depend on where the tree is checked out. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

static unsigned char* readFile(const char* path, unsigned long* size)
{
    FILE* file = fopen(path, "rb");
    if (!file) {
        fprintf(stderr, "EmbedKernelSources: cannot open %s\n", path);
        return NULL;
    }
    size_t capacity = 4096, used = 0;
    unsigned char* data = malloc(capacity);
    while (data) {
        size_t got = fread(data + used, 1, capacity - used, file);
        used += got;
        if (used < capacity)
            break;
        capacity *= 2;
        unsigned char* grown = realloc(data, capacity);
        if (!grown)
            free(data);
        data = grown;
    }
    if (ferror(file)) {
        fprintf(stderr, "EmbedKernelSources: cannot read %s\n", path);
        free(data);
        data = NULL;
    }
    fclose(file);
    *size = (unsigned long)used;
    return data;
}

static const char* baseName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s <output.cpp> <source.cl>...\n", argv[0]);
        return 2;
    }
    const char* outputPath = argv[1];
    const int count = argc - 2;

    /* Written to a temporary name first so that a failed run leaves no half file
     * that the build would take as up to date. */
    size_t pathLength = strlen(outputPath);
    char* temporaryPath = malloc(pathLength + 5);
    if (!temporaryPath)
        return 1;
    memcpy(temporaryPath, outputPath, pathLength);
    memcpy(temporaryPath + pathLength, ".tmp", 5);
    FILE* out = fopen(temporaryPath, "wb");
    if (!out) {
        fprintf(stderr, "EmbedKernelSources: cannot write %s\n", temporaryPath);
        return 1;
    }

    fprintf(out, "// Generated at build time from core/ops/kernels; do not edit.\n");
    fprintf(out, "#include \"core/ops/EmbeddedKernelSources_p.h\"\n\n");
    fprintf(out, "namespace Vellora {\n\nnamespace {\n\n");

    unsigned long* sizes = calloc((size_t)count, sizeof *sizes);
    unsigned long* compressedSizes = calloc((size_t)count, sizeof *compressedSizes);
    if (!sizes || !compressedSizes)
        return 1;
    for (int i = 0; i < count; ++i) {
        unsigned long size = 0;
        unsigned char* text = readFile(argv[i + 2], &size);
        if (!text) {
            fclose(out);
            remove(temporaryPath);
            return 1;
        }
        uLongf compressedSize = compressBound(size);
        unsigned char* compressed = malloc(compressedSize ? compressedSize : 1);
        if (!compressed || compress2(compressed, &compressedSize, text, size, Z_BEST_COMPRESSION) != Z_OK) {
            fprintf(stderr, "EmbedKernelSources: cannot compress %s\n", argv[i + 2]);
            fclose(out);
            remove(temporaryPath);
            return 1;
        }
        sizes[i] = size;
        compressedSizes[i] = compressedSize;
        fprintf(out, "// %s\nconst unsigned char source%d[] = {", baseName(argv[i + 2]), i);
        for (uLongf b = 0; b < compressedSize; ++b)
            fprintf(out, "%s%u,", b % 20 == 0 ? "\n    " : "", compressed[b]);
        fprintf(out, "\n};\n\n");
        free(compressed);
        free(text);
    }

    fprintf(out, "} // namespace\n\n");
    fprintf(out, "const EmbeddedKernelSource EmbeddedKernelSources[] = {\n");
    for (int i = 0; i < count; ++i)
        fprintf(out, "    {\"%s\", source%d, %luu, %luu},\n", baseName(argv[i + 2]), i, compressedSizes[i], sizes[i]);
    fprintf(out, "};\n\nconst unsigned int EmbeddedKernelSourceCount = %d;\n\n} // namespace Vellora\n", count);

    free(sizes);
    free(compressedSizes);
    if (fclose(out) != 0 || rename(temporaryPath, outputPath) != 0) {
        fprintf(stderr, "EmbedKernelSources: cannot write %s\n", outputPath);
        remove(temporaryPath);
        return 1;
    }
    free(temporaryPath);
    return 0;
}
