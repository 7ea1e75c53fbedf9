// Runs signing in: an address page, then a pairing page. on_continue normalises the address and
// check_server sends a heartbeat, whose reply either falls back from https to http or pushes the
// pairing page and asks for a device code. Device approval, a pairing code and a pasted token all
// end in finish_with_token, which passes the token to the session. Requests share one cancellable,
// replaced whenever an attempt is dropped, and each holds a reference to the widget until its
// callback has run. The two timers hold none, so dispose has to remove them.
#define G_LOG_DOMAIN "oxli-login-view"

#include "config.h"

#include <string.h>

#include <utility>

#include <glib/gi18n.h>

#include "oxli-error.h"
#include "oxli-login-view-private.h"

namespace
{

// Applies to one heartbeat. An https try and its http fallback each get the full time, so a check
// can take about 16 seconds.
constexpr guint heartbeat_timeout_seconds = 8;
// Floor for the server's polling interval; a reply of 0 would otherwise make poll_tick run back to
// back.
constexpr guint min_interval_seconds = 2;
// Added to the interval each time the server asks for slower polling: 2 becomes 7, then 12.
constexpr guint slow_down_seconds = 5;
// Floor for the code's lifetime: a server that says 30, or nothing useful, still gets 60 seconds
// of polling.
constexpr gint64 min_code_life_seconds = 60;

} // namespace

// The widgets belong to the template and are only borrowed here. The fields under "Owned" are
// released in dispose, except the two address strings, which finalize frees.
struct _OxliLoginView
{
  AdwBin parent_instance;

  /* Template children */
  AdwNavigationView *navigation;
  AdwEntryRow *server_row;
  GtkLabel *server_error;
  GtkWidget *continue_button;
  GtkWidget *continue_spinner;
  AdwNavigationPage *pair_page;
  GtkWidget *device_flow_box;
  GtkLabel *pair_description;
  GtkLabel *code_label;
  GtkWidget *open_button;
  GtkWidget *wait_spinner;
  GtkLabel *status_label;
  GtkWidget *restart_button;
  AdwPreferencesGroup *token_group;
  AdwEntryRow *pair_code_row;
  AdwEntryRow *token_row;
  GtkLabel *token_error;
  GtkWidget *token_button;
  GtkWidget *plain_http_note;

  /* Owned */
  OxliSession *session;
  // Made anew for every address check. heartbeat_cb compares it with the client that replied to
  // tell a current check from a replaced one.
  OxliClient *client;
  char *server_url;
  // The http form to try if https fails. Null when the typed address named its scheme, and again
  // once the fallback has been used.
  char *fallback_url;
  // Set when a code arrives and kept after it expires; cancel_attempt frees it. Null means there
  // is no code to poll for or to open in the browser.
  OxliDeviceAuth *auth;
  // Never null between init and dispose, which renew_cancellable relies on.
  GCancellable *cancellable;

  /* State */
  guint heartbeat_timeout;
  // Zero when no poll timer is pending.
  guint poll_id;
  // Seconds between polls; it only grows while one code is in use.
  guint interval;
  // Monotonic time in microseconds, so changes to the wall clock do not move it.
  gint64 expires_at;
  // True during an address check, a code exchange or a sign-in, but not while merely waiting for
  // approval, so a token can still be entered then.
  gboolean busy;
  gboolean focus_parked;
};

G_DEFINE_FINAL_TYPE (OxliLoginView, oxli_login_view, ADW_TYPE_BIN)

static void start_device_auth (OxliLoginView *self);

// Null or empty text hides the label, which is how callers clear an old error.
static void
show_error (GtkLabel *label, const char *text)
{
  gtk_label_set_text (label, text != nullptr ? text : "");
  gtk_widget_set_visible (GTK_WIDGET (label), text != nullptr && *text != '\0');
}

static gboolean
row_is_empty (AdwEntryRow *row)
{
  return *gtk_editable_get_text (GTK_EDITABLE (row)) == '\0';
}

static gboolean
has_token_input (OxliLoginView *self)
{
  return !row_is_empty (self->pair_code_row) || !row_is_empty (self->token_row);
}

// The highlight follows the input alone, while sensitivity also needs the view to be idle; the
// button therefore keeps its look during a sign-in.
static void
update_token_button (OxliLoginView *self)
{
  gboolean filled = has_token_input (self);
  gtk_widget_set_sensitive (self->token_button, !self->busy && filled);
  if (filled)
    gtk_widget_add_css_class (self->token_button, "suggested-action");
  else
    gtk_widget_remove_css_class (self->token_button, "suggested-action");
}

/* A text field that turns insensitive while it has the focus never hears
 * that it lost it; the focus leaves first and comes back afterwards. */
static void
park_focus (OxliLoginView *self, gboolean busy)
{
  GtkRoot *root = gtk_widget_get_root (GTK_WIDGET (self));
  if (root == nullptr)
    return;
  GtkWidget *focus = gtk_root_get_focus (root);
  if (busy)
    {
      // The focus sits on the text widget inside an entry row, not on the row itself, hence the
      // ancestor tests.
      if (focus != nullptr
          && (gtk_widget_is_ancestor (focus, GTK_WIDGET (self->server_row))
              || gtk_widget_is_ancestor (focus, GTK_WIDGET (self->token_group))))
        {
          // Set only when focus was really taken. A second busy call in a row, as when
          // on_token_sign_in goes on to finish_with_token, finds no focus in the rows and leaves
          // the flag as it is.
          self->focus_parked = TRUE;
          gtk_root_set_focus (root, nullptr);
        }
      return;
    }
  if (std::exchange (self->focus_parked, FALSE) && focus == nullptr)
    {
      AdwNavigationPage *page = adw_navigation_view_get_visible_page (self->navigation);
      gtk_widget_grab_focus (page == self->pair_page ? GTK_WIDGET (self->token_row)
                                                     : GTK_WIDGET (self->server_row));
    }
}

static void
set_busy (OxliLoginView *self, gboolean busy)
{
  park_focus (self, busy);
  // Has to be stored before update_token_button runs, since that reads it.
  self->busy = busy;
  gtk_widget_set_visible (self->continue_spinner, busy);
  gtk_widget_set_sensitive (GTK_WIDGET (self->server_row), !busy);
  gtk_widget_set_sensitive (GTK_WIDGET (self->token_group), !busy);
  // Sensitivity is worked out again from the row's text, so going idle does not enable the button
  // over an empty address.
  gtk_widget_set_sensitive (self->continue_button, !busy && !row_is_empty (self->server_row));
  update_token_button (self);
}

// Removes the waiting timer only. A poll that was already sent ends through the cancellable.
static void
stop_polling (OxliLoginView *self)
{
  g_clear_handle_id (&self->poll_id, g_source_remove);
}

// A cancelled GCancellable stays cancelled, so the next request needs a new one. Requests already
// under way hold the old one and end with G_IO_ERROR_CANCELLED, on which their callbacks return
// without touching the widgets.
static void
renew_cancellable (OxliLoginView *self)
{
  g_cancellable_cancel (self->cancellable);
  g_object_unref (self->cancellable);
  self->cancellable = g_cancellable_new ();
}

// Drops the device code together with its timer and requests, so that no late reply can act on a
// code that is gone. The busy state is left to the caller.
static void
cancel_attempt (OxliLoginView *self)
{
  stop_polling (self);
  renew_cancellable (self);
  g_clear_pointer (&self->auth, oxli_device_auth_free);
}

static void
on_server_changed (OxliLoginView *self)
{
  show_error (self->server_error, nullptr);
  gtk_widget_set_sensitive (self->continue_button, !self->busy && !row_is_empty (self->server_row));
}

static void
on_token_changed (OxliLoginView *self)
{
  show_error (self->token_error, nullptr);
  update_token_button (self);
}

// Leaving the pairing page gives up whatever runs there. exchange_cb and sign_in_cb return early
// when cancelled and do not end the busy state, so it is ended here.
static void
on_pair_hidden (OxliLoginView *self)
{
  cancel_attempt (self);
  set_busy (self, FALSE);
}

/* Plain http to another machine sends the token where others can read it. */
gboolean
_oxli_login_view_is_unencrypted_remote (const char *url)
{
  /* The address keeps its scheme as typed; the peeked one is lower case. */
  if (g_strcmp0 (g_uri_peek_scheme (url), "http") != 0)
    return FALSE;
  // An http address that does not parse, or has no host, counts as remote: when unsure, the note
  // is shown.
  g_autoptr (GUri) uri = g_uri_parse (url, G_URI_FLAGS_NONE, nullptr);
  const char *host = uri != nullptr ? g_uri_get_host (uri) : nullptr;
  if (host == nullptr)
    return TRUE;
  if (g_ascii_strcasecmp (host, "localhost") == 0)
    return FALSE;
  // Names are not looked up. A host called "nas" is no IP literal, gives a null address and counts
  // as remote; only a literal loopback address joins "localhost" as local.
  g_autoptr (GInetAddress) address = g_inet_address_new_from_string (host);
  return address == nullptr || !g_inet_address_get_is_loopback (address);
}

/* Checking the address */

static void check_server (OxliLoginView *self);

// Ends a heartbeat that takes too long by cancelling it. The outcome is handled in heartbeat_cb,
// which would take a bare cancellation for a dropped attempt; the mark on the client tells it
// otherwise.
static gboolean
heartbeat_timed_out (gpointer user_data)
{
  OxliLoginView *self = OXLI_LOGIN_VIEW (user_data);
  // The source ends with this call, so its id must not stay behind for a later g_source_remove.
  self->heartbeat_timeout = 0;
  g_object_set_data (G_OBJECT (self->client), "timed-out", GINT_TO_POINTER (TRUE));
  // Renewing, not just cancelling, matters here: heartbeat_cb may go straight on to the http
  // address with self->cancellable.
  renew_cancellable (self);
  return G_SOURCE_REMOVE;
}

// Decides what follows an address check: the pairing page, a second try over http, or an error on
// the address page. The view stays busy across both tries and goes idle only on a final result.
static void
heartbeat_cb (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (OxliLoginView) self = OXLI_LOGIN_VIEW (user_data);
  OxliClient *client = OXLI_CLIENT (source);
  g_autoptr (GError) error = nullptr;
  g_autofree char *version = oxli_client_heartbeat_finish (client, result, &error);
  gboolean timed_out = GPOINTER_TO_INT (g_object_steal_data (G_OBJECT (client), "timed-out"));

  /* A check that a newer one replaced: its time-out is not this one's. */
  if (client != self->client)
    return;
  g_clear_handle_id (&self->heartbeat_timeout, g_source_remove);

  // A cancellation without the time-out mark means the attempt was dropped, so there is nothing to
  // report.
  if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && !timed_out)
    return;

  if (error == nullptr)
    {
      set_busy (self, FALSE);
      g_debug ("Connected to Oxli %s at %s", version, self->server_url);
      // The pairing page is reused from one server to the next. Codes and tokens typed for an
      // earlier one are cleared, and the title is put back because device_auth_start_cb may have
      // changed it.
      gtk_editable_set_text (GTK_EDITABLE (self->pair_code_row), "");
      gtk_editable_set_text (GTK_EDITABLE (self->token_row), "");
      show_error (self->token_error, nullptr);
      adw_preferences_group_set_title (self->token_group, _ ("Other Ways to Sign In"));
      // Judged on the address that answered, which may be the http fallback and not the one first
      // tried.
      gtk_widget_set_visible (self->plain_http_note,
                              _oxli_login_view_is_unencrypted_remote (self->server_url));
      adw_navigation_view_push_by_tag (self->navigation, "pair");
      start_device_auth (self);
      return;
    }

  /* A certificate that was refused is no reason to send the same request
   * unencrypted; a peer that speaks no TLS at all is. */
  gboolean refused_certificate
      = oxli_error_has_cause (error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE);
  if (self->fallback_url != nullptr && !refused_certificate)
    {
      g_debug ("https failed (%s); trying %s", timed_out ? "timed out" : error->message,
               self->fallback_url);
      g_free (self->server_url);
      // Stealing the pointer leaves fallback_url null, so a failure over http ends in an error and
      // not in another round.
      self->server_url = g_steal_pointer (&self->fallback_url);
      check_server (self);
      return;
    }

  set_busy (self, FALSE);
  // The certificate's own message is shown, since it says why the server was refused. A time-out
  // counts as unreachable, although its error is only a cancellation.
  if (refused_certificate)
    show_error (self->server_error, error->message);
  else if (timed_out || g_error_matches (error, OXLI_ERROR, OXLI_ERROR_NETWORK))
    show_error (self->server_error,
                _ ("Can’t reach that server. Check the address and that Oxli is running."));
  else
    show_error (self->server_error, _ ("That doesn’t look like a Oxli server."));
  g_debug ("Heartbeat failed: %s", timed_out ? "timed out" : error->message);
}

// Checks self->server_url with a new client and a new time limit. Replacing the client first makes
// heartbeat_cb ignore any reply still due from the old one.
static void
check_server (OxliLoginView *self)
{
  g_clear_object (&self->client);
  self->client = oxli_client_new (self->server_url);
  // A timer left from an earlier check would otherwise cancel this one too soon.
  g_clear_handle_id (&self->heartbeat_timeout, g_source_remove);
  self->heartbeat_timeout
      = g_timeout_add_seconds (heartbeat_timeout_seconds, heartbeat_timed_out, self);
  oxli_client_heartbeat_async (self->client, self->cancellable, heartbeat_cb, g_object_ref (self));
}

static void
on_continue (OxliLoginView *self)
{
  if (self->busy)
    return;
  const char *typed = gtk_editable_get_text (GTK_EDITABLE (self->server_row));
  g_autoptr (GError) error = nullptr;
  g_autofree char *url = oxli_client_normalize_url (typed, &error);
  if (url == nullptr)
    {
      show_error (self->server_error, error->message);
      return;
    }

  // Nothing is dropped until the address has proved valid, so a typing error leaves the state as
  // it was.
  cancel_attempt (self);
  g_free (self->server_url);
  self->server_url = g_steal_pointer (&url);
  g_clear_pointer (&self->fallback_url, g_free);
  if (strstr (typed, "://") == nullptr && g_str_has_prefix (self->server_url, "https://"))
    self->fallback_url = g_strconcat ("http://", self->server_url + strlen ("https://"), nullptr);

  set_busy (self, TRUE);
  check_server (self);
}

/* Signing in with a token */

static void
sign_in_cb (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (OxliLoginView) self = OXLI_LOGIN_VIEW (user_data);
  g_autoptr (GError) error = nullptr;
  if (oxli_session_sign_in_finish (OXLI_SESSION (source), result, &error))
    {
      set_busy (self, FALSE);
      /* The session keeps the token now; the row need not. */
      gtk_editable_set_text (GTK_EDITABLE (self->token_row), "");
      return;
    }
  if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return;

  set_busy (self, FALSE);
  gtk_widget_set_visible (self->wait_spinner, FALSE);
  gtk_label_set_text (self->status_label, _ ("Sign-in didn’t finish."));
  // With a device code at hand, a new one can be requested. Polling has stopped by now, so without
  // the button device approval could not go on.
  gtk_widget_set_visible (self->restart_button, self->auth != nullptr);
  if (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED))
    show_error (self->token_error,
                _ ("Oxli did not accept that token. It may have expired or been revoked."));
  else if (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_FORBIDDEN))
    show_error (self->token_error, _ ("That token cannot read your profile. Create one with "
                                      "access to your library, saves and devices."));
  else
    show_error (self->token_error, error->message);
}

// Common end of all three ways to sign in. A pasted token comes with a null device_id; the other
// two pass the id the server returned. Both strings belong to the caller and are released soon
// after this returns, so nothing here may keep the pointers.
static void
finish_with_token (OxliLoginView *self, const char *token, const char *device_id)
{
  // The token is in hand, so no further poll should be sent.
  stop_polling (self);
  set_busy (self, TRUE);
  gtk_label_set_text (self->status_label, _ ("Approved. Signing in…"));
  oxli_session_sign_in_async (self->session, self->server_url, token, device_id, self->cancellable,
                              sign_in_cb, g_object_ref (self));
}

static void
exchange_cb (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (OxliLoginView) self = OXLI_LOGIN_VIEW (user_data);
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliDeviceToken) token
      = oxli_client_exchange_pair_code_finish (OXLI_CLIENT (source), result, &error);
  if (token != nullptr)
    {
      finish_with_token (self, token->access_token, token->device_id);
      return;
    }
  if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return;
  set_busy (self, FALSE);
  // These three errors get one message, as the user's remedy is the same: fetch another code.
  if (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_NOT_FOUND)
      || g_error_matches (error, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED)
      || g_error_matches (error, OXLI_ERROR, OXLI_ERROR_EXPIRED))
    show_error (self->token_error,
                _ ("That pairing code is wrong or has expired. Codes last a few minutes."));
  else
    show_error (self->token_error, error->message);
}

// A token wins over a pairing code when both are filled in. The code must first be exchanged for a
// token, while a token goes directly to the session.
static void
on_token_sign_in (OxliLoginView *self)
{
  g_autofree char *code
      = g_strstrip (g_strdup (gtk_editable_get_text (GTK_EDITABLE (self->pair_code_row))));
  // Not g_autofree like the code above, because this copy is overwritten before it is freed.
  char *token = g_strstrip (g_strdup (gtk_editable_get_text (GTK_EDITABLE (self->token_row))));

  if (!self->busy && (*code != '\0' || *token != '\0'))
    {
      stop_polling (self);
      show_error (self->token_error, nullptr);
      set_busy (self, TRUE);
      if (*token != '\0')
        finish_with_token (self, token, nullptr);
      else
        oxli_client_exchange_pair_code_async (self->client, code, self->cancellable, exchange_cb,
                                              g_object_ref (self));
    }

  // Reached on every path, busy or not. explicit_bzero is used because a compiler may leave out a
  // plain memset on memory that is about to be freed.
  explicit_bzero (token, strlen (token));
  g_free (token);
}

/* Device approval */

static void poll_cb (GObject *source, GAsyncResult *result, gpointer user_data);

// Sends one poll and does not repeat. poll_cb schedules the next after the reply, so a slow server
// does not gather overlapping requests.
static gboolean
poll_tick (gpointer user_data)
{
  OxliLoginView *self = OXLI_LOGIN_VIEW (user_data);
  // Cleared because returning G_SOURCE_REMOVE destroys the source; stop_polling must not remove
  // that id again.
  self->poll_id = 0;
  if (self->auth != nullptr)
    oxli_client_device_auth_poll_async (self->client, self->auth->device_code, self->cancellable,
                                        poll_cb, g_object_ref (self));
  return G_SOURCE_REMOVE;
}

static void
schedule_poll (OxliLoginView *self)
{
  // Keeps it to one pending timer however often this is called.
  stop_polling (self);
  self->poll_id = g_timeout_add (self->interval * 1000, poll_tick, self);
}

// Ends a code that was declined or ran out. The code stays readable but dimmed, and
// device_auth_start_cb undoes these changes when a new one arrives.
static void
show_expired (OxliLoginView *self, const char *text)
{
  stop_polling (self);
  gtk_widget_set_visible (self->wait_spinner, FALSE);
  gtk_label_set_text (self->status_label, text);
  gtk_widget_set_visible (self->restart_button, TRUE);
  gtk_widget_set_sensitive (self->open_button, FALSE);
  gtk_widget_add_css_class (GTK_WIDGET (self->code_label), "dim-label");
}

// Acts on one poll reply: a token signs in, a refusal or expiry stops, and everything else waits
// another interval. Pending approval and network trouble both keep polling, so a short loss of
// connection does not cost the user the code.
static void
poll_cb (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (OxliLoginView) self = OXLI_LOGIN_VIEW (user_data);
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliDeviceToken) token
      = oxli_client_device_auth_poll_finish (OXLI_CLIENT (source), result, &error);
  if (token != nullptr)
    {
      finish_with_token (self, token->access_token, token->device_id);
      return;
    }
  if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED) || self->auth == nullptr)
    return;

  if (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_SLOW_DOWN))
    {
      // The longer interval stays for the rest of this code's life; a new code starts from the
      // server's value again.
      self->interval += slow_down_seconds;
      schedule_poll (self);
    }
  else if (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_DENIED))
    show_expired (self, _ ("The request was declined in Oxli."));
  else if (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_EXPIRED)
           || g_get_monotonic_time () > self->expires_at)
    show_expired (self, _ ("This code has expired."));
  else
    {
      gtk_label_set_text (self->status_label,
                          g_error_matches (error, OXLI_ERROR, OXLI_ERROR_PENDING)
                              ? _ ("Waiting for approval…")
                              : _ ("Can’t reach the server. Still trying…"));
      schedule_poll (self);
    }
}

// Takes over the new code, shows it and starts polling. Without a code it hides the device part
// and leaves pairing codes and tokens as the way in.
static void
device_auth_start_cb (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (OxliLoginView) self = OXLI_LOGIN_VIEW (user_data);
  g_autoptr (GError) error = nullptr;
  OxliDeviceAuth *auth
      = oxli_client_device_auth_start_finish (OXLI_CLIENT (source), result, &error);
  if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return;
  if (auth == nullptr)
    {
      /* A server without device approval still takes codes and tokens. */
      gtk_widget_set_visible (self->device_flow_box, FALSE);
      adw_preferences_group_set_title (self->token_group, _ ("Sign In"));
      // "Not found" just means that the server lacks device approval, so no error is shown for it.
      if (!g_error_matches (error, OXLI_ERROR, OXLI_ERROR_NOT_FOUND))
        show_error (self->token_error, error->message);
      return;
    }

  g_clear_pointer (&self->auth, oxli_device_auth_free);
  // Ownership passes to the view here; cancel_attempt frees it.
  self->auth = auth;
  self->interval = MAX (auth->interval, min_interval_seconds);
  // The lifetime is widened to 64 bits before being multiplied into microseconds. No timer watches
  // this moment; poll_cb compares against it when a reply comes in.
  self->expires_at
      = g_get_monotonic_time ()
        + MAX (static_cast<gint64> (auth->expires_in), min_code_life_seconds) * G_USEC_PER_SEC;

  const char *user_code = auth->user_code != nullptr ? auth->user_code : "";
  // Eight characters without a dash are split for easier reading: ABCD1234 is shown as ABCD-1234.
  // Other forms are shown as the server sent them.
  g_autofree char *shown = strlen (user_code) == 8 && strchr (user_code, '-') == nullptr
                               ? g_strdup_printf ("%.4s-%.4s", user_code, user_code + 4)
                               : g_strdup (user_code);
  gtk_label_set_text (self->code_label, shown);
  gtk_widget_remove_css_class (GTK_WIDGET (self->code_label), "dim-label");

  // Skips the scheme for display; 3 is the length of "://".
  const char *address = self->server_url;
  const char *scheme_end = strstr (address, "://");
  if (scheme_end != nullptr)
    address = scheme_end + 3;
  g_autofree char *device_name = oxli_session_device_name ();
  // Both inserted values are escaped, so a device name with "&" or "<" cannot break the markup,
  // while the tags in the format string still work.
  g_autofree char *markup = g_markup_printf_escaped (
      _ ("Open Oxli at <b>%s</b>, check that it shows this code, and approve <b>%s</b>."), address,
      device_name);
  gtk_label_set_markup (self->pair_description, markup);

  gtk_widget_set_visible (self->device_flow_box, TRUE);
  gtk_widget_set_visible (self->restart_button, FALSE);
  gtk_widget_set_visible (self->wait_spinner, TRUE);
  gtk_widget_set_sensitive (self->open_button, TRUE);
  gtk_label_set_text (self->status_label, _ ("Waiting for approval…"));
  schedule_poll (self);
}

// Requests a code, first for a newly checked server and later from the restart button. The page
// shows a placeholder and the browser button stays off until device_auth_start_cb has a code.
static void
start_device_auth (OxliLoginView *self)
{
  g_autofree char *name = oxli_session_device_name ();
  g_autofree char *identifier = oxli_session_device_identifier ();
  // Drops the previous code first, so that its polls cannot report on the new one.
  cancel_attempt (self);
  gtk_label_set_text (self->code_label, "––––-––––");
  gtk_widget_add_css_class (GTK_WIDGET (self->code_label), "dim-label");
  gtk_label_set_text (self->status_label, _ ("Asking Oxli for a code…"));
  gtk_widget_set_visible (self->restart_button, FALSE);
  gtk_widget_set_visible (self->wait_spinner, TRUE);
  gtk_widget_set_sensitive (self->open_button, FALSE);
  oxli_client_device_auth_start_async (self->client, name, identifier, PACKAGE_VERSION,
                                       self->cancellable, device_auth_start_cb,
                                       g_object_ref (self));
}

static void
on_restart (OxliLoginView *self)
{
  start_device_auth (self);
}

static void
on_open_browser (OxliLoginView *self)
{
  if (self->auth == nullptr)
    return;
  // The complete address is preferred; the plain one serves when the server did not send it.
  const char *uri = self->auth->verification_uri_complete != nullptr
                        ? self->auth->verification_uri_complete
                        : self->auth->verification_uri;
  /* The address comes from the server: hand the browser nothing but web
   * addresses. */
  g_autofree char *scheme = uri != nullptr ? g_uri_parse_scheme (uri) : nullptr;
  // A null scheme covers both a missing address and one that has no valid scheme.
  if (scheme == nullptr
      || (g_ascii_strcasecmp (scheme, "http") != 0 && g_ascii_strcasecmp (scheme, "https") != 0))
    {
      g_debug ("Not opening the approval address: it is not a web address");
      return;
    }
  g_autoptr (GtkUriLauncher) launcher = gtk_uri_launcher_new (uri);
  GtkRoot *root = gtk_widget_get_root (GTK_WIDGET (self));
  gtk_uri_launcher_launch (launcher, GTK_IS_WINDOW (root) ? GTK_WINDOW (root) : nullptr, nullptr,
                           nullptr, nullptr);
}

/* Public */

void
oxli_login_view_set_session (OxliLoginView *self, OxliSession *session)
{
  // Takes a reference to the session; null lets go of the old one. The address row is overwritten
  // only when the session knows a server, so typed text otherwise stays.
  g_return_if_fail (OXLI_IS_LOGIN_VIEW (self));
  g_set_object (&self->session, session);
  const char *url = session != nullptr ? oxli_session_get_server_url (session) : nullptr;
  if (url != nullptr && *url != '\0')
    gtk_editable_set_text (GTK_EDITABLE (self->server_row), url);
}

// Returns to the address page with nothing running and no token in its row. A null error shows
// none.
void
oxli_login_view_reset (OxliLoginView *self, const char *error)
{
  g_return_if_fail (OXLI_IS_LOGIN_VIEW (self));
  cancel_attempt (self);
  set_busy (self, FALSE);
  adw_navigation_view_pop_to_tag (self->navigation, "server");
  gtk_editable_set_text (GTK_EDITABLE (self->token_row), "");
  const char *url
      = self->session != nullptr ? oxli_session_get_server_url (self->session) : nullptr;
  if (url != nullptr && *url != '\0')
    gtk_editable_set_text (GTK_EDITABLE (self->server_row), url);
  // Comes last because on_server_changed hides this label, and setting the row's text above can
  // trigger it.
  show_error (self->server_error, error);
}

// Callbacks still to come hold references and run after this. They find a cancelled request, or in
// heartbeat_cb a client that no longer matches, and return before using the widgets.
static void
oxli_login_view_dispose (GObject *object)
{
  OxliLoginView *self = OXLI_LOGIN_VIEW (object);
  // Dispose can run more than once, and on a later run there is no cancellable left to renew. The
  // new one that cancel_attempt makes is released below.
  if (self->cancellable != nullptr)
    cancel_attempt (self);
  g_clear_handle_id (&self->heartbeat_timeout, g_source_remove);
  g_clear_object (&self->cancellable);
  g_clear_object (&self->client);
  g_clear_object (&self->session);
  /* The bin lets go of its child itself; the template only drops the rest. */
  adw_bin_set_child (ADW_BIN (self), nullptr);
  gtk_widget_dispose_template (GTK_WIDGET (self), OXLI_TYPE_LOGIN_VIEW);
  G_OBJECT_CLASS (oxli_login_view_parent_class)->dispose (object);
}

static void
oxli_login_view_finalize (GObject *object)
{
  OxliLoginView *self = OXLI_LOGIN_VIEW (object);
  g_free (self->server_url);
  g_free (self->fallback_url);
  G_OBJECT_CLASS (oxli_login_view_parent_class)->finalize (object);
}

static void
oxli_login_view_class_init (OxliLoginViewClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS (klass);

  object_class->dispose = oxli_login_view_dispose;
  object_class->finalize = oxli_login_view_finalize;

  // Must come before the bindings, which are recorded on the template set here.
  gtk_widget_class_set_template_from_resource (widget_class,
                                               RESOURCE_BASE_PATH "/oxli-login-view.ui");
  // Each name is both a field of the struct and an object id in the .ui file; renaming one means
  // renaming the other.
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, navigation);
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, server_row);
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, server_error);
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, continue_button);
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, continue_spinner);
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, pair_page);
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, device_flow_box);
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, pair_description);
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, code_label);
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, open_button);
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, wait_spinner);
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, status_label);
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, restart_button);
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, token_group);
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, pair_code_row);
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, token_row);
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, token_error);
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, token_button);
  gtk_widget_class_bind_template_child (widget_class, OxliLoginView, plain_http_note);
  // The .ui file refers to these handlers by their function names, so a rename has to be made
  // there too.
  gtk_widget_class_bind_template_callback (widget_class, on_continue);
  gtk_widget_class_bind_template_callback (widget_class, on_server_changed);
  gtk_widget_class_bind_template_callback (widget_class, on_pair_hidden);
  gtk_widget_class_bind_template_callback (widget_class, on_open_browser);
  gtk_widget_class_bind_template_callback (widget_class, on_restart);
  gtk_widget_class_bind_template_callback (widget_class, on_token_sign_in);
  gtk_widget_class_bind_template_callback (widget_class, on_token_changed);
}

static void
oxli_login_view_init (OxliLoginView *self)
{
  // Fills in the widget fields, so it must run before code_label is used.
  gtk_widget_init_template (GTK_WIDGET (self));
  self->cancellable = g_cancellable_new ();
  gtk_widget_add_css_class (GTK_WIDGET (self->code_label), "monospace");
}
