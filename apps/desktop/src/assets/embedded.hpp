#pragma once
// The raw table that cmake/EmbedAssets.cmake generates from the built page. Only assets.cpp reads it.

#include <cstddef>

namespace zorv_app::assets::embedded {

struct File {
    const unsigned char* path;
    std::size_t path_size;
    const unsigned char* data;
    std::size_t size;
};

// `file_count` entries (the array holds one empty entry when nothing was embedded).
extern const File files[];
extern const std::size_t file_count;

} // namespace zorv_app::assets::embedded
