#pragma once

#include <memory>
#include <zip.h>

// One owner per libzip handle. An archive still owned when its owner goes is
// discarded (nothing written); zip_close releases it first on success.
struct ZipDiscard { void operator()(zip_t* z) const { zip_discard(z); } };
struct ZipFileClose { void operator()(zip_file_t* f) const { zip_fclose(f); } };
struct ZipSourceFree { void operator()(zip_source_t* s) const { zip_source_free(s); } };
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileClose>;
using ZipSourcePtr = std::unique_ptr<zip_source_t, ZipSourceFree>;
