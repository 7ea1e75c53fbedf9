#pragma once

/* Helpers the core's modules share for data from outside the program. */

#include <json-glib/json-glib.h>

G_BEGIN_DECLS

/* Parses @data (@length bytes, or up to its NUL when negative) as one JSON
 * value. A syntax error gives FALSE with the parser's error. Text that holds
 * no value, or more than one, gives TRUE with *@root NULL, which callers
 * refuse as they refuse a document of the wrong shape. */
gboolean _oxli_json_parse (const char *data, gssize length, JsonNode **root, GError **error);

G_END_DECLS
