#pragma once

#include "oxli-bp-scaler.h"

/* The arithmetic of the scaler's allocation, for the tests. */

/* How many times @minimum fits into @available: @available itself when
 * the child asks for next to nothing. */
double _oxli_bp_scaler_fit (int available, int minimum);

/* The scale drawn with, given the requested @scale and the @limit the
 * child's minimum size allows: above the limit, the limit floored to a
 * step of 0.05 (small limits are used as they are). */
double _oxli_bp_scaler_effective (double scale, double limit);

/* The effective scale of the last allocation, 0 before the first. */
double _oxli_bp_scaler_get_effective (OxliBpScaler *self);
