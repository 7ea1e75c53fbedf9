#pragma once

/* What the session's modules share: the instance, and the internal calls
 * between the core (oxli-session.cpp), syncing (oxli-session-sync.cpp),
 * install and play (oxli-session-play.cpp), collections
 * (oxli-session-collections.cpp) and the binding sync
 * (oxli-session-controls.cpp). */

#include <libsoup/soup.h>

#include "oxli-launcher.h"
#include "oxli-session.h"

G_BEGIN_DECLS

enum
{
  OXLI_SESSION_PROP_0,
  OXLI_SESSION_PROP_STATE,
  OXLI_SESSION_PROP_USERNAME,
  OXLI_SESSION_PROP_SERVER_URL,
  OXLI_SESSION_PROP_LOADING,
  OXLI_SESSION_PROP_SYNCING,
  OXLI_SESSION_PROP_SYNC_MESSAGE,
  OXLI_SESSION_PROP_LAST_SYNC,
  OXLI_SESSION_PROP_SYNC_ERROR,
  OXLI_SESSION_N_PROPS,
};

enum
{
  OXLI_SESSION_SYNC_FINISHED,
  OXLI_SESSION_SYNC_FAILED,
  OXLI_SESSION_GAME_STARTED,
  OXLI_SESSION_GAME_EXITED,
  OXLI_SESSION_INSTALL_PROGRESS,
  OXLI_SESSION_INSTALLED_CHANGED,
  OXLI_SESSION_RECENT_CHANGED,
  OXLI_SESSION_COLLECTIONS_CHANGED,
  OXLI_SESSION_CORE_INSTALLING,
  OXLI_SESSION_CONTROLS_CONFLICT,
  OXLI_SESSION_N_SIGNALS,
};

extern GParamSpec *_oxli_session_props[OXLI_SESSION_N_PROPS];
extern guint _oxli_session_signals[OXLI_SESSION_N_SIGNALS];

#define OXLI_SESSION_EXPIRED_MESSAGE                                                               \
  _ ("Your sign-in has expired or was revoked. Sign in again to keep syncing.")

struct _OxliSession
{
  GObject parent_instance;

  /* Given by the application */
  GSettings *settings;
  OxliControls *controls;
  OxliGamepad *gamepad;
  gulong settings_handler;

  /* The account; a sign-in replaces these together, sign-out drops them */
  OxliClient *client;
  OxliCoverCache *covers;
  OxliSyncStore *store;
  OxliSyncEngine *engine;
  /* Cancelled when the account is replaced or signed out; its answers are
   * then dropped */
  GCancellable *account_cancellable;
  char *device_id;  /* or NULL */
  char *store_user; /* the user the store was chosen for, or NULL */
  /* The store and engine wait until every engine call of the previous
   * account has answered, so that two stores never write one database */
  gboolean store_waiting;
  /* Engine runs, resolutions and restores still to answer, of any account */
  guint engine_calls;

  /* State */
  OxliSessionState state;
  char *error;
  char *username;

  /* The library */
  GListStore *library;               /* OxliRom, in server order */
  GListStore *platforms;             /* OxliPlatform with games */
  GListStore *collections;           /* OxliCollection */
  GHashTable *roms_by_id;            /* gint64 * -> OxliRom (borrowed from the list) */
  GPtrArray *server_recommendations; /* OxliServerRecommendation, or NULL */
  gboolean library_loaded;
  gboolean loading;
  gboolean collections_forbidden;
  OxliHost *host;

  /* Syncing */
  gboolean syncing;
  gint64 pending_sync;    /* -1 nothing, 0 everything, else a game id */
  guint settling;         /* resolutions and restores under way */
  GQueue waiting_settles; /* GTask asked while a run went */
  char *sync_message;
  char *sync_error; /* the last run's failure, until a run succeeds */
  GDateTime *last_sync;
  OxliSyncReport *last_report; /* the account's merged report, owned */
  GPtrArray *monitors;         /* GFileMonitor */
  guint watch_source;
  guint periodic_source;

  /* Install and play */
  SoupSession *core_session;
  GHashTable *playing;         /* gint64 * -> GSubprocess */
  GHashTable *installing;      /* gint64 * -> OxliSessionInstall */
  GHashTable *starting;        /* gint64 set: play requests still on their way */
  GHashTable *core_installs;   /* cores folder and core id -> OxliSessionInstall */
  GHashTable *sync_after_exit; /* gint64 set: games asked to sync while playing */

  /* Collections: changes of one collection run one after another */
  GHashTable *collection_edits; /* gint64 * -> its changes; made on first use */
  GQueue favorite_waiters;      /* GTask: marks waiting for the favourites being made */
  gboolean creating_favorites;

  /* Binding sync */
  gboolean controls_syncing;
  gboolean controls_again;
  int controls_choice;
  int controls_next_choice;
  gboolean controls_conflict;
  guint controls_source;

  GCancellable *cancellable; /* cancelled at dispose */
};

/* oxli-session.cpp */
void _oxli_session_set_state (OxliSession *self, OxliSessionState state, const char *message);
void _oxli_session_set_username (OxliSession *self, const char *username);
void _oxli_session_set_sync_message (OxliSession *self, const char *message);
void _oxli_session_set_sync_error (OxliSession *self, const char *message);
void _oxli_session_apply_statuses (OxliSession *self);
void _oxli_session_fetch_recommendations (OxliSession *self);
/* An engine call has answered; makes a waiting store once none is left. */
void _oxli_session_engine_call_done (OxliSession *self);
gint64 *_oxli_session_id_dup (gint64 id);
/* The name a "/etc/machine-info" text gives, or NULL. */
char *_oxli_session_pretty_hostname (const char *machine_info);

/* oxli-session-sync.cpp */
void _oxli_session_start_watching (OxliSession *self);
void _oxli_session_stop_watching (OxliSession *self, gboolean keep_timer);
void _oxli_session_reset_periodic_sync (OxliSession *self);
/* Forgets the account's runs and waiting requests: it is being replaced. */
void _oxli_session_sync_forget (OxliSession *self);

/* oxli-session-play.cpp */
typedef struct _OxliSessionInstall OxliSessionInstall;
void _oxli_session_install_free (OxliSessionInstall *install);
gboolean _oxli_session_any_playing (OxliSession *self);
gboolean _oxli_session_rom_playing (OxliSession *self, gint64 rom_id);
/* The whole seconds a game ran for @elapsed_usec, at least 1. */
gint64 _oxli_session_seconds_played (gint64 elapsed_usec);

/* oxli-session-controls.cpp */
void _oxli_session_sync_controls (OxliSession *self);
/* Drops a pending binding sync and the conflict flag. */
void _oxli_session_stop_controls (OxliSession *self);
/* Forgets the recorded binding versions unless they were recorded with the
 * server at @url; NULL forgets them in any case. */
void _oxli_session_forget_controls_baseline (OxliSession *self, const char *url);

G_END_DECLS
