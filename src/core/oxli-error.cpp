#include "oxli-error.h"

namespace
{

struct OxliErrorPrivate
{
  GQuark cause_domain;
  int cause_code;
};

/* GLib keeps an extended domain's private data just before the GError, at
 * the alignment of its type system (as G_DEFINE_EXTENDED_ERROR computes). */
OxliErrorPrivate *
error_private (const GError *error)
{
  constexpr gsize alignment = 2 * sizeof (gsize);
  constexpr gsize offset = (sizeof (OxliErrorPrivate) + (alignment - 1)) & -alignment;
  return reinterpret_cast<OxliErrorPrivate *> (
      const_cast<guint8 *> (reinterpret_cast<const guint8 *> (error)) - offset);
}

void
error_private_init (GError *error)
{
  *error_private (error) = {};
}

void
error_private_copy (const GError *source, GError *destination)
{
  *error_private (destination) = *error_private (source);
}

void
error_private_clear (GError *error)
{
  (void)error;
}

} // namespace

/* Registered by hand rather than with G_DEFINE_EXTENDED_ERROR, which would
 * name the quark after the type. */
GQuark
oxli_error_quark (void)
{
  static GQuark quark = 0;
  static gsize initialized = 0;
  if (g_once_init_enter (&initialized))
    {
      quark = g_error_domain_register_static ("oxli-error-quark", sizeof (OxliErrorPrivate),
                                              error_private_init, error_private_copy,
                                              error_private_clear);
      g_once_init_leave (&initialized, 1);
    }
  return quark;
}

void
oxli_error_set_cause (GError *error, GQuark domain, int code)
{
  g_return_if_fail (error != nullptr && error->domain == OXLI_ERROR);
  OxliErrorPrivate *priv = error_private (error);
  priv->cause_domain = domain;
  priv->cause_code = code;
}

gboolean
oxli_error_has_cause (const GError *error, GQuark domain, int code)
{
  if (error == nullptr || error->domain != OXLI_ERROR)
    return FALSE;
  const OxliErrorPrivate *priv = error_private (error);
  return priv->cause_domain != 0 && priv->cause_domain == domain && priv->cause_code == code;
}
