#define G_LOG_DOMAIN "oxli-session"

#include "config.h"

#include "oxli-session-private.h"

GListModel *
oxli_session_get_collections (OxliSession *self)
{
  return G_LIST_MODEL (self->collections);
}

gboolean
oxli_session_get_collections_forbidden (OxliSession *self)
{
  return self->collections_forbidden;
}
