#pragma once

#include <json-glib/json-glib.h>

#include "oxli-models.h"

G_BEGIN_DECLS

/* One suggestion of what to play next. */
typedef struct
{
  OxliRom *rom; /* owned reference */
  double score;
  char *reason; /* nullable */
} OxliRecommendation;

void oxli_recommendation_free (OxliRecommendation *recommendation);

/* One entry of the server's own recommendation list. */
typedef struct
{
  gint64 rom_id;
  char *reason; /* nullable */
} OxliServerRecommendation;

void oxli_server_recommendation_free (OxliServerRecommendation *recommendation);

double oxli_play_weight (gint64 last_played_usec, gint64 seconds_played, guint launches,
                         gint64 now_usec);

/* Ranks the unplayed games of @library (OxliRom) by the taste that the
 * played ones show. @weights maps game ids (gint64 keys, g_int64_hash) to
 * play weights (double values); games absent from it count as unplayed.
 * Returns a new array of OxliRecommendation, at most @limit long. */
GPtrArray *oxli_recommend (GPtrArray *library, GHashTable *weights, guint limit);

/* Returns a new array of OxliServerRecommendation in the server's order. */
GPtrArray *oxli_server_recommendations_parse (JsonNode *node, GError **error);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliRecommendation, oxli_recommendation_free)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliServerRecommendation, oxli_server_recommendation_free)

G_END_DECLS
