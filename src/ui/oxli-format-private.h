#pragma once

#include "oxli-format.h"

G_BEGIN_DECLS

/* oxli_format_when() as seen at @now, so tests need not wait for a clock. */
char *_oxli_format_when_at (GDateTime *when, GDateTime *now);

G_END_DECLS
