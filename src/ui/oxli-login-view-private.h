#pragma once

#include "oxli-login-view.h"

G_BEGIN_DECLS

/* Whether signing in at @url sends the token unencrypted to another
 * machine (plain http to a host that is not this computer). */
gboolean _oxli_login_view_is_unencrypted_remote (const char *url);

G_END_DECLS
