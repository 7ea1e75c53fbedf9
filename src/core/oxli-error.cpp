#include "oxli-error.h"

G_DEFINE_QUARK (oxli - error - quark, oxli_error)
