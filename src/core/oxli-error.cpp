#include "oxli-error.h"

namespace
{

struct OxliErrorPrivate
{
  GQuark cause_domain;
  int cause_code;
};

void
error_private_init (GError *error)
{
  (void)error;
}

void
error_private_copy (const GError *source, GError *destination)
{
  *static_cast<OxliErrorPrivate *> (g_error_get_private_data (destination))
      = *static_cast<const OxliErrorPrivate *> (
          g_error_get_private_data (const_cast<GError *> (source)));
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
  auto *priv = static_cast<OxliErrorPrivate *> (g_error_get_private_data (error));
  priv->cause_domain = domain;
  priv->cause_code = code;
}

gboolean
oxli_error_has_cause (const GError *error, GQuark domain, int code)
{
  if (error == nullptr || error->domain != OXLI_ERROR)
    return FALSE;
  auto *priv
      = static_cast<OxliErrorPrivate *> (g_error_get_private_data (const_cast<GError *> (error)));
  return priv->cause_domain != 0 && priv->cause_domain == domain && priv->cause_code == code;
}
