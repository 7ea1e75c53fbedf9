#define G_LOG_DOMAIN "oxli-session"

#include "config.h"

#include "oxli-session-private.h"

void
oxli_session_set_controls (OxliSession *self, OxliControls *controls)
{
  if (self->controls == controls)
    return;
  if (self->controls != nullptr)
    g_signal_handlers_disconnect_by_data (self->controls, self);
  g_set_object (&self->controls, controls);
}

gboolean
oxli_session_get_controls_conflict (OxliSession *self)
{
  return self->controls_conflict;
}

void
_oxli_session_sync_controls (OxliSession *self)
{
  /* The binding sync through the server is not part of this build yet. */
  (void)self;
}

void
_oxli_session_stop_controls (OxliSession *self)
{
  g_clear_handle_id (&self->controls_source, g_source_remove);
  self->controls_conflict = FALSE;
}
