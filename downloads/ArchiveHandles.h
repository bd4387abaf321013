#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <memory>

// One owner per libarchive handle: freeing also closes it.
struct ArchiveReadFree { void operator()(archive* a) const { archive_read_free(a); } };
struct ArchiveWriteFree { void operator()(archive* a) const { archive_write_free(a); } };
using ArchiveReadPtr = std::unique_ptr<archive, ArchiveReadFree>;
using ArchiveWritePtr = std::unique_ptr<archive, ArchiveWriteFree>;
