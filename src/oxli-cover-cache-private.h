#pragma once

/* For tests and benchmarks. */

#include "oxli-cover-cache.h"

G_BEGIN_DECLS

/* The bytes of decoded pixels held in memory. */
gsize _oxli_cover_cache_get_memory_bytes (OxliCoverCache *self);

/* Replaces the memory limit of 192 MiB. */
void _oxli_cover_cache_set_memory_limit (OxliCoverCache *self, gsize limit);

G_END_DECLS
