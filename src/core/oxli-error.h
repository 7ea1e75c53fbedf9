#pragma once

#include <glib.h>

G_BEGIN_DECLS

#define OXLI_ERROR (oxli_error_quark ())

typedef enum
{
  OXLI_ERROR_NETWORK,
  OXLI_ERROR_UNAUTHORIZED,
  OXLI_ERROR_FORBIDDEN,
  OXLI_ERROR_NOT_FOUND,
  OXLI_ERROR_CONFLICT,
  OXLI_ERROR_TOO_LARGE,
  OXLI_ERROR_RATE_LIMITED,
  OXLI_ERROR_PENDING,
  OXLI_ERROR_SLOW_DOWN,
  OXLI_ERROR_DENIED,
  OXLI_ERROR_EXPIRED,
  OXLI_ERROR_BAD_RESPONSE,
  OXLI_ERROR_SERVER,
  OXLI_ERROR_INVALID_INPUT,
} OxliError;

GQuark oxli_error_quark (void);

/* An OXLI_ERROR may remember the error of a lower layer it was made from
 * (a TLS failure behind OXLI_ERROR_NETWORK, say), so a caller can tell a
 * refused certificate from a peer that speaks no TLS at all. */
void oxli_error_set_cause (GError *error, GQuark domain, int code);
gboolean oxli_error_has_cause (const GError *error, GQuark domain, int code);

G_END_DECLS
