/*
 * Declares a final AdwBin widget that takes a session and can be reset with an error string.
 */
#pragma once

#include <adwaita.h>

#include "oxli-session.h"

G_BEGIN_DECLS

#define OXLI_TYPE_LOGIN_VIEW (oxli_login_view_get_type ())
G_DECLARE_FINAL_TYPE (OxliLoginView, oxli_login_view, OXLI, LOGIN_VIEW, AdwBin)

void oxli_login_view_set_session (OxliLoginView *self, OxliSession *session);
void oxli_login_view_reset (OxliLoginView *self, const char *error);

G_END_DECLS
