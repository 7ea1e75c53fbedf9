/* The program's window and its sign-in page, with the real application
 * and session: the page each state of the session shows, every way of
 * checking an address and of signing in, and big-picture mode. */

#include "config.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <adwaita.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "demo-server-process.h"
#include "mock-oxli.h"
#include "oxli-application.h"
#include "oxli-big-picture-private.h"
#include "oxli-gamepad.h"
#include "oxli-intro-private.h"
#include "oxli-login-view-private.h"
#include "oxli-secrets.h"
#include "oxli-session-private.h"
#include "oxli-session.h"
#include "oxli-test-desktop.h"
#include "oxli-test-display.h"
#include "oxli-test-home.h"
#include "oxli-test-keyring.h"
#include "oxli-test-screenshot.h"
#include "oxli-test-http-server.h"
#include "oxli-test-tls-server.h"
#include "oxli-test.h"
#include "oxli-window.h"
#include "window-support.h"

namespace
{

// Runs before main; googletest owns the environment and deletes it after the last test.
auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop (true));

// The messages are compared with what the page shows character by character, so the curly
// apostrophes matter: a straight one would not be found.
constexpr const char *unreachable
    = "Can’t reach that server. Check the address and that Oxli is running.";
constexpr const char *not_oxli = "That doesn’t look like a Oxli server.";
constexpr const char *refused_token
    = "Oxli did not accept that token. It may have expired or been revoked.";
constexpr const char *wrong_code
    = "That pairing code is wrong or has expired. Codes last a few minutes.";

// A plain substring search over all the visible text, so a short text is also found inside a
// longer one. Choose texts that occur nowhere else on the page.
bool
shows (GtkWidget *window, const char *text)
{
  return window_visible_text (window).find (text) != std::string::npos;
}

// Keeps the main loop running while it looks, so the application can go on working. The result is
// false when the time is up, and it is for the caller to assert on it.
bool
wait_for_text (GtkWidget *window, const char *text, guint timeout_ms = 10000)
{
  return oxli_test_run_until ([&] { return shows (window, text); }, timeout_ms);
}

/* The tag of the sign-in page's visible step ("server" or "pair"). */
std::string
login_step (GtkWidget *window)
{
  // A missing navigation view, page or tag gives an empty string, so callers can compare the
  // result at any moment, even while the window is changing pages.
  GtkWidget *navigation
      = oxli_test_find_widget (window, [] (GtkWidget *w) { return ADW_IS_NAVIGATION_VIEW (w); });
  if (navigation == nullptr)
    return {};
  AdwNavigationPage *page = adw_navigation_view_get_visible_page (ADW_NAVIGATION_VIEW (navigation));
  const char *tag = page != nullptr ? adw_navigation_page_get_tag (page) : nullptr;
  return tag != nullptr ? tag : "";
}

void
go_back (GtkWidget *window)
{
  // Pops the same navigation view that login_step reads, which takes "pair" back to "server". It
  // needs the sign-in page to be in the window.
  GtkWidget *navigation
      = oxli_test_find_widget (window, [] (GtkWidget *w) { return ADW_IS_NAVIGATION_VIEW (w); });
  adw_navigation_view_pop (ADW_NAVIGATION_VIEW (navigation));
}

std::string
row_text (GtkWidget *window, const char *title)
{
  return gtk_editable_get_text (window_find_row (window, title));
}

/* Keys through the X server, as a user types them. */
void
press_keys (const char *keys)
{
  // The command line is split like a shell's, so "a b" presses two keys. The call blocks until
  // xdotool has ended, and the main loop stands still meanwhile: the program sees the keys only
  // once the test runs the loop again.
  g_autofree char *command = g_strdup_printf ("xdotool key --delay 30 %s", keys);
  int status = 0;
  ASSERT_TRUE (g_spawn_command_line_sync (command, nullptr, nullptr, &status, nullptr));
  ASSERT_TRUE (g_spawn_check_wait_status (status, nullptr));
}

/* The binding questions shown over @window. */
guint
controls_questions (GtkWidget *window)
{
  // A count instead of a yes or no, so the tests can tell one question from two stacked on each
  // other. The heading is what identifies the dialog, so a change to its wording has to be made
  // here too.
  return oxli_test_find_widgets (
             window,
             [] (GtkWidget *w) {
               return ADW_IS_ALERT_DIALOG (w)
                      && g_strcmp0 (adw_alert_dialog_get_heading (ADW_ALERT_DIALOG (w)),
                                    "Which Controller Buttons?")
                             == 0;
             })
      .size ();
}

/* The session as its binding sync leaves it after finding a conflict. */
void
report_controls_conflict (OxliSession *session)
{
  // The flag goes up before the signal, so a handler that looks at the session already finds the
  // conflict there. The session stays in this state until a test clears the flag.
  session->controls_conflict = TRUE;
  g_signal_emit_by_name (session, "controls-conflict");
}

/* A port that takes connections and never says a word. */
class SilentPort
{
public:
  SilentPort ()
  {
    service_ = g_socket_service_new ();
    g_autoptr (GInetAddress) loopback = g_inet_address_new_loopback (G_SOCKET_FAMILY_IPV4);
    // Port 0 asks the system for any free port; the bound address then tells which one it was.
    // This lets several of these ports exist side by side.
    g_autoptr (GSocketAddress) address = g_inet_socket_address_new (loopback, 0);
    g_autoptr (GSocketAddress) bound = nullptr;
    g_socket_listener_add_address (G_SOCKET_LISTENER (service_), address, G_SOCKET_TYPE_STREAM,
                                   G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
    port_ = g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (bound));
    g_signal_connect (service_, "incoming",
                      G_CALLBACK (+[] (GSocketService *, GSocketConnection *connection, GObject *,
                                       gpointer self) -> gboolean {
                        // The service drops its reference after the signal. Without one of our own
                        // the connection would be closed, and the client would see an end of
                        // stream at once instead of silence.
                        static_cast<SilentPort *> (self)->held_.push_back (
                            G_SOCKET_CONNECTION (g_object_ref (connection)));
                        return TRUE;
                      }),
                      this);
    g_socket_service_start (service_);
  }
  ~SilentPort ()
  {
    // Stopping the service only ends the accepting; closing the listener is what frees the port,
    // so that later connections are refused. IntroRelease relies on this for its offline case.
    // Releasing the held connections then closes those too.
    g_socket_service_stop (service_);
    g_socket_listener_close (G_SOCKET_LISTENER (service_));
    for (GSocketConnection *connection : held_)
      g_object_unref (connection);
    g_object_unref (service_);
  }
  guint port () const { return port_; }

private:
  GSocketService *service_;
  guint port_ = 0;
  std::vector<GSocketConnection *> held_;
};

class Window : public ::testing::Test
{
protected:
  void SetUp () override
  {
    OXLI_TEST_REQUIRE_DISPLAY ();
    // The settings outlive a single run of the application, so without this reset a server address
    // saved by one test would be there at the start of the next.
    oxli_test_reset_settings ();
    g_object_set (gtk_settings_get_default (), "gtk-enable-animations", FALSE, nullptr);
  }
};

} // namespace

/* First start, a sign-in typed into the page, the sign-in restored at the
 * next start, and the server gone at the start after that. */
TEST_F (Window, PagesFollowTheSession)
{
  // Held by pointer so that the server can be stopped in the middle of the test, before the third
  // start.
  auto server = std::make_unique<OxliDemoServerProcess> ();
  ASSERT_FALSE (server->base_url ().empty ());

  // Each call is one complete start and end of the program. The three share the same home and
  // settings, which is how the sign-in made in this run is there for the next.
  window_run_application ([&] (OxliApplication *, GtkWidget *window) {
    EXPECT_EQ (window_page (window), "login");
    EXPECT_EQ (login_step (window), "server");
    EXPECT_TRUE (shows (window, "Welcome to Oxli"));
    EXPECT_FALSE (gtk_widget_get_sensitive (oxli_test_find_button (window, "_Continue")));

    window_enter (window, "Server Address", server->base_url ().c_str ());
    ASSERT_TRUE (oxli_test_run_until ([&] { return login_step (window) == "pair"; }));
    /* Both rows empty: nothing to sign in with. */
    EXPECT_FALSE (gtk_widget_get_sensitive (oxli_test_find_button (window, "_Sign In")));
    // The spaces and the line break stand for what gets pasted along with a token. The sign-in
    // succeeds only if the page strips them.
    window_enter (window, "API Token", "  " MOCK_OXLI_TOKEN "\n");
    ASSERT_TRUE (oxli_test_run_until ([&] { return window_page (window) == "library"; }, 30000));
    EXPECT_EQ (row_text (window, "API Token"), "") << "the token stays in the page";
  });

  window_run_application ([&] (OxliApplication *app, GtkWidget *window) {
    OxliSession *session = oxli_application_get_session (app);
    ASSERT_TRUE (oxli_test_run_until (
        [&] { return oxli_session_get_state (session) == OXLI_SESSION_SIGNED_IN; }, 30000));
    EXPECT_EQ (window_page (window), "library");
  });

  server.reset ();
  window_run_application ([&] (OxliApplication *app, GtkWidget *window) {
    OxliSession *session = oxli_application_get_session (app);
    ASSERT_TRUE (oxli_test_run_until (
        [&] { return oxli_session_get_state (session) == OXLI_SESSION_OFFLINE; }, 30000));
    // A server that is gone is not a sign-out: the library page stays, marked as offline, and the
    // user is not sent back to the sign-in page.
    EXPECT_EQ (window_page (window), "library");
    EXPECT_TRUE (shows (window, "Offline"));
  });
}

/* Each kind of address, with how long the check may take and what it
 * ends in. */
struct AddressCase
{
  // Selects the server that EndsAsExpected sets up and, with its hyphens replaced, names the test.
  // A new case needs a branch there as well, or the address stays empty.
  const char *name;
  const char *why;
  // In seconds, both ends included, counted from the moment the address is entered.
  double min_seconds, max_seconds;
  const char *error; /* nullptr: the page moves on to "pair" */
};

// Window already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class AddressCheck : public Window, public ::testing::WithParamInterface<AddressCase>
{
};

TEST_P (AddressCheck, EndsAsExpected)
{
  const AddressCase &c = GetParam ();
  SCOPED_TRACE (c.why);
  // Declared outside the branches so that the one server a case uses lives until after the
  // application has quit.
  std::unique_ptr<OxliDemoServerProcess> demo;
  std::unique_ptr<OxliTestServer> web;
  std::unique_ptr<SilentPort> silent;
  std::string address;
  // A std::string, so that the comparisons below look at the characters and not at pointers.
  std::string name = c.name;
  if (name == "demo-without-scheme")
    {
      demo = std::make_unique<OxliDemoServerProcess> ();
      address = demo->base_url ().substr (strlen ("http://"));
    }
  else if (name == "closed-port")
    address = "http://127.0.0.1:1";
  else if (name == "plain-web-server")
    {
      web = std::make_unique<OxliTestServer> ();
      web->always ("GET", "/api/heartbeat",
                   OxliTestReply{ 200, "<html>Hello</html>", "text/html" });
      address = web->url ();
    }
  else if (name == "silent" || name == "silent-without-scheme")
    {
      silent = std::make_unique<SilentPort> ();
      address = (name == "silent" ? "http://127.0.0.1:" : "127.0.0.1:")
                + std::to_string (silent->port ());
    }
  else if (name == "untrusted-certificate")
    {
      /* Kept for the whole program: a handshake the client gave up on
       * still finishes on the server's side after the test. */
      static auto *tls = new OxliTestTlsServer ();
      address = tls->url ("").substr (strlen ("https://"));
    }

  window_run_application ([&] (OxliApplication *, GtkWidget *window) {
    gint64 start = g_get_monotonic_time ();
    window_enter (window, "Server Address", address.c_str ());
    GtkWidget *error_label = nullptr;
    // Waits for whichever end comes first, the next step or an error, so that a wrong outcome
    // fails at once and not after the full 30 s. Labels that are hidden or empty do not count as
    // errors. The limit lies above the longest case, which may take 24 s.
    ASSERT_TRUE (oxli_test_run_until (
        [&] {
          error_label = oxli_test_find_widget (window, [] (GtkWidget *w) {
            return GTK_IS_LABEL (w) && gtk_widget_has_css_class (w, "error")
                   && gtk_widget_get_visible (w) && *gtk_label_get_text (GTK_LABEL (w)) != '\0';
          });
          return login_step (window) == "pair" || error_label != nullptr;
        },
        30000));
    double seconds = (g_get_monotonic_time () - start) / 1e6;
    EXPECT_GE (seconds, c.min_seconds);
    EXPECT_LE (seconds, c.max_seconds);
    if (c.error == nullptr)
      {
        EXPECT_EQ (login_step (window), "pair");
        EXPECT_EQ (error_label, nullptr);
        /* The demo is on this computer: nothing to warn about. */
        EXPECT_FALSE (shows (window, "This connection isn’t encrypted."));
        return;
      }
    ASSERT_NE (error_label, nullptr);
    EXPECT_EQ (login_step (window), "server");
    // Only the beginning is compared, as a message may go on with details: the certificate case
    // gives just the start of its text.
    EXPECT_TRUE (g_str_has_prefix (gtk_label_get_text (GTK_LABEL (error_label)), c.error))
        << gtk_label_get_text (GTK_LABEL (error_label));
  });
}

// The limits tell how many times the check waited. One wait of 8 s has to end between 7.5 and 14
// s, below the 16 s that two would take; two waits need at least 15.5 s. The cases that should end
// at once have 7 s, less than a single full wait.
INSTANTIATE_TEST_SUITE_P (
    Addresses, AddressCheck,
    ::testing::Values (
        AddressCase{ "demo-without-scheme",
                     "the demo never answers the TLS greeting: 8 s, then http answers", 7.5, 14,
                     nullptr },
        AddressCase{ "closed-port", "a refused connection is no server", 0, 7, unreachable },
        AddressCase{ "plain-web-server", "an answer that is not a heartbeat", 0, 7, not_oxli },
        AddressCase{ "silent", "the check gives up after 8 s", 7.5, 14, unreachable },
        AddressCase{ "silent-without-scheme", "8 s for https, 8 s more for http", 15.5, 24,
                     unreachable },
        AddressCase{ "untrusted-certificate",
                     "a refused certificate is the client's message, never retried over http", 0, 7,
                     "Could not establish a secure connection" }),
    [] (const ::testing::TestParamInfo<AddressCase> &info) {
      // Googletest takes only letters, digits and underscores in a test name, so "closed-port"
      // becomes "closed_port".
      std::string name = info.param.name;
      std::replace (name.begin (), name.end (), '-', '_');
      return name;
    });

/* The demo server in this process, so the test can see its requests. One
 * serves every test: freeing it while the application's connections are
 * still closing upsets the server library. */
class Approval : public Window
{
protected:
  void SetUp () override
  {
    Window::SetUp ();
    // The mock's counters and switches carry over from test to test. The counts so far are
    // therefore kept as a baseline, and the denial that an earlier test may have switched on is
    // taken back.
    static MockOxli *shared = mock_oxli_new ();
    mock_ = shared;
    mock_oxli_set_deny (mock_, FALSE);
    polls_before_ = polls ();
    exchanges_before_ = mock_oxli_count_requests (mock_, "POST /api/client-tokens/exchange");
    // In effect no approval at all: at one poll every two seconds, a thousand polls take more than
    // half an hour. It has to follow the polls_before_ assignment, which it adds to. Tests that
    // want an approval call it again with a small number.
    approve_after (1000);
  }

  /* Polls since the test began. */
  guint polls () const { return mock_oxli_count_requests (mock_, "POST /api/auth/device/token"); }
  guint new_polls () const { return polls () - polls_before_; }
  guint new_exchanges () const
  {
    return mock_oxli_count_requests (mock_, "POST /api/client-tokens/exchange") - exchanges_before_;
  }
  /* Approves the @count + 1st poll of this test. */
  void approve_after (guint count) { mock_oxli_set_approve_after (mock_, polls_before_ + count); }

  /* Signs @session in to the mock with its token; whether it answered. */
  bool sign_in (OxliSession *session)
  {
    // True means only that an answer came, which may also be a refusal. Tests that need to be
    // signed in see that from what they check next.
    g_autoptr (GAsyncResult) result = nullptr;
    oxli_session_sign_in_async (session, mock_oxli_get_url (mock_), MOCK_OXLI_TOKEN, nullptr,
                                nullptr, oxli_test_keep_result, &result);
    return oxli_test_run_until ([&] { return result != nullptr; }, 20000);
  }

  /* Checks the mock's address and waits for the page "pair". */
  void open_pair (GtkWidget *window)
  {
    window_enter (window, "Server Address", mock_oxli_get_url (mock_));
    // The assertion ends this helper, not the test that called it; the test goes on to its own
    // checks.
    ASSERT_TRUE (oxli_test_run_until ([&] { return login_step (window) == "pair"; }));
  }

  // Points to the shared mock, which no test frees.
  MockOxli *mock_ = nullptr;
  guint polls_before_ = 0;
  guint exchanges_before_ = 0;
};

TEST_F (Approval, ShowsTheCodeAndSignsInOnceApproved)
{
  // Replaces the approval that SetUp put out of reach. It comes before the window opens, since
  // polling starts by itself once the page "pair" is shown.
  approve_after (1);
  window_run_application ([&] (OxliApplication *, GtkWidget *window) {
    open_pair (window);
    ASSERT_TRUE (wait_for_text (window, "Waiting for approval…"));
    EXPECT_TRUE (shows (window, MOCK_OXLI_USER_CODE));
    EXPECT_TRUE (
        gtk_widget_get_sensitive (oxli_test_find_button (window, "_Open Oxli to Approve")));
    /* The first poll is pending; the second is approved. */
    ASSERT_TRUE (oxli_test_run_until ([&] { return window_page (window) == "library"; }, 20000));
    // Exactly two: one pending and one approved. The new_ count leaves out the polls that earlier
    // tests made on the shared mock.
    EXPECT_EQ (new_polls (), 2u);
  });
}

TEST_F (Approval, GoingBackStopsPolling)
{
  window_run_application ([&] (OxliApplication *, GtkWidget *window) {
    open_pair (window);
    ASSERT_TRUE (oxli_test_run_until ([&] { return new_polls () >= 1; }, 10000));
    go_back (window);
    ASSERT_TRUE (oxli_test_run_until ([&] { return login_step (window) == "server"; }));
    // Read only once the page has gone back, so a poll sent before that is not held against it.
    // The condition of the wait below is always false, which makes it a plain pause with the main
    // loop running; any poll in that time would raise the total.
    guint seen = polls ();
    /* Longer than two poll intervals. */
    oxli_test_run_until ([] { return false; }, 5000);
    EXPECT_EQ (polls (), seen);
  });
}

TEST_F (Approval, ARefusedStoredSignInShowsWhy)
{
  g_autoptr (GAsyncResult) stored = nullptr;
  // A token the mock does not accept, stored before the program starts. The secret and the server
  // setting use the same address, so together they look like a sign-in from an earlier run.
  oxli_secrets_store_async (mock_oxli_get_url (mock_), "oxd_revoked", nullptr,
                            oxli_test_keep_result, &stored);
  ASSERT_TRUE (oxli_test_run_until ([&] { return stored != nullptr; }));
  ASSERT_TRUE (oxli_secrets_store_finish (stored, nullptr));
  g_autoptr (GSettings) settings = g_settings_new (APP_ID);
  g_settings_set_string (settings, "server-url", mock_oxli_get_url (mock_));

  window_run_application ([&] (OxliApplication *app, GtkWidget *window) {
    OxliSession *session = oxli_application_get_session (app);
    ASSERT_TRUE (oxli_test_run_until (
        [&] { return oxli_session_get_state (session) == OXLI_SESSION_SIGNED_OUT; }, 20000));
    EXPECT_EQ (window_page (window), "login");
    EXPECT_TRUE (shows (window, "Your sign-in has expired or was revoked. Sign in again to keep "
                                "syncing."));
    // Only the token was refused. The address is still filled in, so the user need not type it
    // again.
    EXPECT_EQ (row_text (window, "Server Address"), mock_oxli_get_url (mock_));
  });
}

/* The intro over the window at the start: how long the window holds it at
 * its waiting screen, with which line, and what skips it. */
class Intro : public Approval
{
protected:
  void SetUp () override
  {
    // The base class resets the settings, so it has to run before the intro is switched on.
    Approval::SetUp ();
    settings_ = g_settings_new (APP_ID);
    g_settings_set_boolean (settings_, "intro-on-start", TRUE);
  }
  void TearDown () override
  {
    // The environment belongs to the whole process. TearDown runs even after a failed assertion,
    // so a delay set by one test cannot slow down the library in the next.
    g_unsetenv ("MOCK_OXLI_SLOW_LIBRARY_MS");
    g_clear_object (&settings_);
    Approval::TearDown ();
  }

  // Leaves a stored token and a server address behind, as a past sign-in would, without contacting
  // any server. ASSERT needs a void function and leaves only this one, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void store_sign_in (const std::string &url)
  {
    g_autoptr (GAsyncResult) stored = nullptr;
    oxli_secrets_store_async (url.c_str (), MOCK_OXLI_TOKEN, nullptr, oxli_test_keep_result,
                              &stored);
    ASSERT_TRUE (oxli_test_run_until ([&] { return stored != nullptr; }));
    ASSERT_TRUE (oxli_secrets_store_finish (stored, nullptr));
    g_settings_set_string (settings_, "server-url", url.c_str ());
  }

  // Searches the window anew on each call and gives null once the intro has been removed. Tests
  // should ask again after running the main loop and not keep the pointer, as the widget may be
  // gone by then.
  static OxliIntro *intro_of (GtkWidget *window)
  {
    return OXLI_INTRO (
        oxli_test_find_widget (window, [] (GtkWidget *w) { return OXLI_IS_INTRO (w); }));
  }
  static std::string status_of (GtkWidget *window)
  {
    // Needs the intro to be in the window. No status line becomes "(none)", since a std::string
    // cannot be made from a null pointer.
    const char *status = _oxli_intro_get_status (intro_of (window));
    return status != nullptr ? status : "(none)";
  }
  static bool holding (GtkWidget *window) { return _oxli_intro_get_holding (intro_of (window)); }
  static bool intro_gone (GtkWidget *window, guint timeout_ms = 8000)
  {
    return oxli_test_run_until ([&] { return intro_of (window) == nullptr; }, timeout_ms);
  }

  GSettings *settings_ = nullptr;
};

TEST_F (Intro, ASlowLibraryHoldsItUntilTheLibraryIsIn)
{
  // Set before the program starts, so that signing in is over well before the library arrives.
  // That gap is what the test looks into.
  g_setenv ("MOCK_OXLI_SLOW_LIBRARY_MS", "3000", TRUE);
  ASSERT_NO_FATAL_FAILURE (store_sign_in (mock_oxli_get_url (mock_)));

  window_run_application ([&] (OxliApplication *app, GtkWidget *window) {
    OxliSession *session = oxli_application_get_session (app);
    ASSERT_NE (intro_of (window), nullptr);
    ASSERT_TRUE (oxli_test_run_until (
        [&] { return oxli_session_get_state (session) == OXLI_SESSION_SIGNED_IN; }, 10000));
    bool released_early = false;
    ASSERT_TRUE (oxli_test_run_until (
        [&] {
          bool in
              = oxli_session_get_library_loaded (session) && !oxli_session_get_loading (session);
          // Looks on every pass and remembers a single early release, which a check after the wait
          // would miss. Because of the short circuit, the intro is not asked any more once the
          // library is in.
          released_early |= !in && !holding (window);
          return in;
        },
        15000));
    EXPECT_FALSE (released_early) << "released before the library was in";
    EXPECT_EQ (status_of (window), "Loading your library");
    EXPECT_TRUE (intro_gone (window));
  });
}

TEST_F (Intro, AServerThatNeverAnswersIsLetGoAfterTwentySeconds)
{
  SilentPort silent;
  ASSERT_NO_FATAL_FAILURE (store_sign_in ("http://127.0.0.1:" + std::to_string (silent.port ())));

  window_run_application ([&] (OxliApplication *app, GtkWidget *window) {
    OxliSession *session = oxli_application_get_session (app);
    // Taken shortly after the program came up, when the holding has already begun. The measured
    // time can therefore be slightly under 20 s, which the lower limit of 19.5 s allows for.
    gint64 start = g_get_monotonic_time ();
    ASSERT_NE (intro_of (window), nullptr);
    ASSERT_TRUE (oxli_test_run_until ([&] { return holding (window); }, 2000));
    EXPECT_EQ (status_of (window), "Connecting to your server");
    ASSERT_TRUE (oxli_test_run_until ([&] { return !holding (window); }, 25000));
    double held = (g_get_monotonic_time () - start) / double (G_USEC_PER_SEC);
    EXPECT_EQ (oxli_session_get_state (session), OXLI_SESSION_CONNECTING)
        << "the cap let it go, not the session";
    EXPECT_GE (held, 19.5);
    EXPECT_LE (held, 21.5);
    EXPECT_TRUE (intro_gone (window));
  });
}

/* Whatever the session is at the check, a state with nothing to wait for
 * lets the intro go at once, with no line. */
struct ReleaseCase
{
  // Becomes the end of the test's name unchanged, so it may hold only letters, digits and
  // underscores.
  const char *name;
  OxliSessionState state;
  const char *why;
};

class IntroRelease : public Intro, public ::testing::WithParamInterface<ReleaseCase>
{
};

TEST_P (IntroRelease, AtOnce)
{
  const ReleaseCase &c = GetParam ();
  SCOPED_TRACE (c.why);
  std::unique_ptr<SilentPort> closed;
  // Only the offline case stores a sign-in. For the signed-out case there is nothing to restore,
  // and the session stays without a user.
  if (c.state == OXLI_SESSION_OFFLINE)
    {
      /* A port that was open a moment ago refuses at once. */
      guint port = (closed = std::make_unique<SilentPort> ())->port ();
      closed.reset ();
      ASSERT_NO_FATAL_FAILURE (store_sign_in ("http://127.0.0.1:" + std::to_string (port)));
    }

  window_run_application ([&] (OxliApplication *app, GtkWidget *window) {
    OxliSession *session = oxli_application_get_session (app);
    ASSERT_NE (intro_of (window), nullptr);
    ASSERT_TRUE (
        oxli_test_run_until ([&] { return oxli_session_get_state (session) == c.state; }, 10000));
    // Counted from the state being reached, not from the start, as connecting takes its own time.
    // The intro has to let go within 0.3 s (300 * 1000 µs); the wait of one second only bounds how
    // long a failure takes.
    gint64 seen = g_get_monotonic_time ();
    ASSERT_TRUE (oxli_test_run_until ([&] { return !holding (window); }, 1000));
    EXPECT_LE (g_get_monotonic_time () - seen, 300 * 1000);
    EXPECT_EQ (status_of (window), "(none)");
    EXPECT_TRUE (intro_gone (window));
  });
}

INSTANTIATE_TEST_SUITE_P (
    Window, IntroRelease,
    ::testing::Values (ReleaseCase{ "signed_out", OXLI_SESSION_SIGNED_OUT, "nobody signed in" },
                       ReleaseCase{ "offline", OXLI_SESSION_OFFLINE, "the server refused" }),
    [] (const ::testing::TestParamInfo<ReleaseCase> &info) { return info.param.name; });

TEST_F (Intro, ARealKeyPressSkipsAndReachesNoPage)
{
  window_run_application ([&] (OxliApplication *, GtkWidget *window) {
    // The X server sends keys to the focused window, so pressing before the window is active would
    // send the key elsewhere.
    ASSERT_TRUE (oxli_test_run_until ([&] { return gtk_window_is_active (GTK_WINDOW (window)); }))
        << "the window manager gave the window no focus";
    ASSERT_TRUE (oxli_test_run_until (
        [&] { return intro_of (window) && _oxli_intro_get_playing (intro_of (window)); }));
    gint64 pressed = g_get_monotonic_time ();
    press_keys ("a");
    // The limits of 2 s here and 1.5 s below are shorter than the scene itself, so an intro that
    // simply played to its end cannot pass.
    ASSERT_TRUE (intro_gone (window, 2000)) << "the drawn scene alone lasts about 3 s";
    EXPECT_LT (g_get_monotonic_time () - pressed, 1500 * 1000);
    // The key is a letter on purpose: had it gone through to the sign-in page, it would be
    // standing in the address row.
    EXPECT_EQ (row_text (window, "Server Address"), "");
  });
}

TEST_F (Intro, AControllerActionOnlySkips)
{
  ASSERT_NO_FATAL_FAILURE (store_sign_in (mock_oxli_get_url (mock_)));
  window_run_application ([&] (OxliApplication *app, GtkWidget *window) {
    OxliSession *session = oxli_application_get_session (app);
    ASSERT_TRUE (oxli_test_run_until ([&] { return gtk_window_is_active (GTK_WINDOW (window)); }));
    // Waits until the intro is still there but no longer held back. At that point the session is
    // signed in and the window active, so the intro is the only thing left that can keep MENU from
    // opening big picture.
    ASSERT_TRUE (oxli_test_run_until ([&] { return intro_of (window) && !holding (window); }));
    ASSERT_EQ (oxli_session_get_state (session), OXLI_SESSION_SIGNED_IN);
    // Emits the controller's signal directly, so no device is needed. The handlers have run by the
    // time the call returns.
    g_signal_emit_by_name (oxli_application_get_gamepad (app), "navigate", OXLI_NAV_MENU);
    EXPECT_TRUE (intro_gone (window, 2000));
    EXPECT_FALSE (oxli_window_get_big_picture (OXLI_WINDOW (window)))
        << "MENU opens big picture only once the intro is gone";
  });
}

TEST_F (Intro, ABindingConflictIsAskedOnceItEnds)
{
  window_run_application ([&] (OxliApplication *app, GtkWidget *window) {
    OxliSession *session = oxli_application_get_session (app);
    ASSERT_NE (intro_of (window), nullptr);
    // The conflict is reported while the intro is up. No second report follows, so the question
    // counted after the intro has gone must come from this one having been remembered.
    report_controls_conflict (session);
    EXPECT_EQ (controls_questions (window), 0u) << "asked over the intro";
    oxli_intro_skip (intro_of (window));
    ASSERT_TRUE (intro_gone (window));
    EXPECT_EQ (controls_questions (window), 1u);
    session->controls_conflict = FALSE;
  });
}

struct NoIntroCase
{
  const char *name;
  // The value of "intro-on-start" for the run, while env says whether OXLI_NO_INTRO is set. Shown
  // is what the two together must give.
  bool setting;
  bool env;
  bool shown;
  const char *why;
};

class IntroShown : public Intro, public ::testing::WithParamInterface<NoIntroCase>
{
};

TEST_P (IntroShown, FollowsTheSettingAndTheEnvironment)
{
  const NoIntroCase &c = GetParam ();
  SCOPED_TRACE (c.why);
  g_settings_set_boolean (settings_, "intro-on-start", c.setting);
  if (c.env)
    g_setenv ("OXLI_NO_INTRO", "", TRUE);
  window_run_application ([&] (OxliApplication *, GtkWidget *window) {
    // Looked at once, without waiting: the intro is either over the window from the start or does
    // not come.
    EXPECT_EQ (intro_of (window) != nullptr, c.shown);
  });
  // Later tests in this process would otherwise start without their intro.
  g_unsetenv ("OXLI_NO_INTRO");
}

INSTANTIATE_TEST_SUITE_P (
    Window, IntroShown,
    ::testing::Values (NoIntroCase{ "on", true, false, true, "the default plays it" },
                       NoIntroCase{ "setting_off", false, false, false, "Play the Intro off" },
                       NoIntroCase{ "environment", true, true, false,
                                    "OXLI_NO_INTRO, even empty, wins over the setting" }),
    [] (const ::testing::TestParamInfo<NoIntroCase> &info) { return info.param.name; });

TEST_F (Intro, APreviewHoldsFourSecondsOnceWaiting)
{
  // SetUp switched the intro on; off, the window starts without one, and the only intro found
  // later is the preview.
  g_settings_set_boolean (settings_, "intro-on-start", FALSE);
  window_run_application ([&] (OxliApplication *, GtkWidget *window) {
    ASSERT_EQ (intro_of (window), nullptr);
    ASSERT_TRUE (gtk_widget_activate_action (window, "win.preview-intro", nullptr));
    ASSERT_NE (intro_of (window), nullptr);
    EXPECT_TRUE (holding (window)) << "nobody signed in, yet a preview holds";
    EXPECT_EQ (status_of (window), "Loading your library");
    // The hold is counted from the waiting screen, not from the start of the preview, so the
    // length of the scene before it does not matter. The limits of 3.8 and 4.6 s leave room for
    // the polling of the main loop.
    ASSERT_TRUE (
        oxli_test_run_until ([&] { return oxli_intro_get_waiting (intro_of (window)); }, 8000));
    gint64 waiting = g_get_monotonic_time ();
    ASSERT_TRUE (oxli_test_run_until ([&] { return !holding (window); }, 8000));
    double held = (g_get_monotonic_time () - waiting) / double (G_USEC_PER_SEC);
    EXPECT_GE (held, 3.8);
    EXPECT_LE (held, 4.6);
    EXPECT_TRUE (intro_gone (window));
  });
}

TEST_F (Approval, DenialOffersANewCode)
{
  // Set before the page opens, so that the first poll is already declined. The next test's SetUp
  // takes it back.
  mock_oxli_set_deny (mock_, TRUE);
  window_run_application ([&] (OxliApplication *, GtkWidget *window) {
    open_pair (window);
    ASSERT_TRUE (wait_for_text (window, "The request was declined in Oxli."));
    EXPECT_TRUE (gtk_widget_get_visible (oxli_test_find_button (window, "_Get a New Code")));
    EXPECT_FALSE (
        gtk_widget_get_sensitive (oxli_test_find_button (window, "_Open Oxli to Approve")));
  });
}

/* The server's poll interval and its slow-down answers, from a scripted
 * server that keeps every poll's time. */
TEST_F (Window, PollsNoFasterThanEveryTwoSecondsAndSlowsDown)
{
  OxliTestServer server;
  server.always ("GET", "/api/heartbeat",
                 OxliTestReply::json (200, R"({"SYSTEM": {"VERSION": "4.0.0"}})"));
  // The life of 5 s and the interval of 0 are both lower than the page should accept, so the test
  // shows which values it uses in their place.
  server.always ("POST", "/api/auth/device/init",
                 OxliTestReply::json (201, R"({"device_code": "dc", "user_code": "ABCDEFGH",
                   "verification_path": "/pair/device", "expires_in": 5, "interval": 0})"));
  std::vector<gint64> polls;
  server.set_handler ([&] (const OxliTestRequest &request) {
    if (request.path != "/api/auth/device/token")
      return OxliTestReply::json (404, R"({"detail": "Not found"})");
    polls.push_back (g_get_monotonic_time ());
    // The poll was added just above, so a size of 1 means the first one. It alone is told to slow
    // down; every later one is simply pending.
    return OxliTestReply::json (400, polls.size () == 1 ? R"({"detail": "slow_down"})"
                                                        : R"({"detail": "authorization_pending"})");
  });

  window_run_application ([&] (OxliApplication *, GtkWidget *window) {
    gint64 start = g_get_monotonic_time ();
    window_enter (window, "Server Address", server.url ().c_str ());
    /* Eight characters without a hyphen are shown as two groups. */
    ASSERT_TRUE (wait_for_text (window, "ABCD-EFGH"));
    ASSERT_TRUE (oxli_test_run_until ([&] { return polls.size () >= 2; }, 20000));
    // Measured from the entering of the address, so it includes the check of the server and the
    // request for a code. That is why up to 4 s are allowed for an interval of 2 s.
    double first = (polls[0] - start) / 1e6;
    double second = (polls[1] - polls[0]) / 1e6;
    EXPECT_GE (first, 1.9) << "an interval of 0 is taken as 2 s";
    EXPECT_LE (first, 4);
    // The usual 2 s and the added 5 s make 7 s, less a little for timer precision.
    EXPECT_GE (second, 6.9) << "a slow-down adds 5 s";
    EXPECT_LE (second, 9);
    /* Five seconds of life are taken as sixty: still waiting. */
    EXPECT_TRUE (shows (window, "Waiting for approval…"));
    // At the second poll at least 8.8 s have passed (1.9 + 6.9), so a code living only 5 s would
    // have run out by now.
    EXPECT_FALSE (shows (window, "This code has expired."));
  });
}

/* The approval address comes from the server: the browser is handed
 * nothing but a web address, whatever was sent. */
TEST_F (Window, TheApprovalButtonOpensOnlyWebAddresses)
{
  OxliTestBrowser browser ({ "x-scheme-handler/http", "x-scheme-handler/https",
                             "x-scheme-handler/file", "x-scheme-handler/javascript",
                             "text/plain" });
  OxliTestServer server;
  server.always ("GET", "/api/heartbeat",
                 OxliTestReply::json (200, R"({"SYSTEM": {"VERSION": "4.0.0"}})"));
  server.always ("POST", "/api/auth/device/token",
                 OxliTestReply::json (400, R"({"detail": "authorization_pending"})"));
  const struct
  {
    const char *sent;
    bool web; /* opened as sent; otherwise nothing, or a page of the server */
    const char *why;
  } cases[] = {
    { "/pair/device?user_code=ABCDEFGH", true, "a path is a page of the server" },
    { "https://approve.example/device", true, "a web address elsewhere stays as sent" },
    { "file:///etc/passwd", false, "a file is never opened" },
    { "javascript:alert(1)", false, "nor a script" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.why);
      // One browser serves all the cases, so what the last case opened has to be cleared, or it
      // would be taken for this one's.
      browser.forget ();
      server.always ("POST", "/api/auth/device/init",
                     OxliTestReply::json (201, std::string (R"({"device_code": "dc",
                       "user_code": "ABCDEFGH", "verification_path_complete": ")")
                                                   + c.sent + R"(", "interval": 2})"));
      window_run_application ([&] (OxliApplication *, GtkWidget *window) {
        window_enter (window, "Server Address", server.url ().c_str ());
        ASSERT_TRUE (wait_for_text (window, "Waiting for approval…"));
        g_signal_emit_by_name (oxli_test_find_button (window, "_Open Oxli to Approve"), "clicked");
        if (c.web)
          {
            ASSERT_TRUE (oxli_test_run_until ([&] { return !browser.opened ().empty (); }, 20000));
            // A path is joined to the server's address; a full web address has to arrive exactly
            // as it was sent.
            EXPECT_EQ (browser.opened (),
                       c.sent[0] == '/' ? server.url (c.sent) : std::string (c.sent));
            return;
          }
        /* Nothing may come at all: give a launcher the time it takes. */
        oxli_test_run_until ([&] { return !browser.opened ().empty (); }, 5000);
        std::string opened = browser.opened ();
        // A search limited to position 0 is a test for a prefix. Opening nothing is fine, and so
        // is any page of the server itself.
        EXPECT_TRUE (opened.empty () || opened.rfind (server.url ("/"), 0) == 0) << opened;
      });
    }
}

/* Whether the sign-in page warns that the token would travel unencrypted. */
TEST (LoginChecks, OnlyPlainHttpToAnotherMachineIsUnencrypted)
{
  // The function needs only the address, so there is no window and no display here. Each row
  // changes one thing: the scheme, its capitals, the host or the port.
  const struct
  {
    const char *url;
    bool warned;
    const char *why;
  } cases[] = {
    { "http://192.168.1.20:8080", true, "another machine on the network" },
    { "http://oxli.example", true, "a host name that is not this computer" },
    { "HTTP://oxli.example", true, "the scheme as typed, in capitals" },
    { "https://oxli.example", false, "encrypted" },
    { "HTTPS://oxli.example", false, "encrypted, in capitals" },
    { "http://localhost:3000", false, "this computer by name" },
    { "http://LocalHost", false, "host names ignore case" },
    { "http://127.0.0.1:8080", false, "the loopback address" },
    { "http://127.8.9.10", false, "all of 127.0.0.0/8 is loopback" },
    { "http://[::1]:8080", false, "the IPv6 loopback address" },
  };
  for (const auto &c : cases)
    EXPECT_EQ (_oxli_login_view_is_unencrypted_remote (c.url), c.warned) << c.url << ": " << c.why;
}

/* A server without device approval still takes a pairing code. */
TEST_F (Window, AWrongCodeOnAServerWithoutApproval)
{
  OxliTestServer server;
  server.always ("GET", "/api/heartbeat",
                 OxliTestReply::json (200, R"({"SYSTEM": {"VERSION": "4.0.0"}})"));
  // No route for starting a device approval is set up, so the page is left with the pairing code.
  // This answer makes every code a wrong one.
  server.always ("POST", "/api/client-tokens/exchange",
                 OxliTestReply::json (404, R"({"detail": "Unknown or expired code"})"));

  window_run_application ([&] (OxliApplication *, GtkWidget *window) {
    window_enter (window, "Server Address", server.url ().c_str ());
    ASSERT_TRUE (oxli_test_run_until ([&] { return login_step (window) == "pair"; }));
    ASSERT_TRUE (oxli_test_run_until ([&] {
      // The label stays in the window when its section is hidden. gtk_widget_is_visible also takes
      // the parents into account, where gtk_widget_get_visible would report just the label's own
      // flag.
      return !gtk_widget_is_visible (window_find_label (window, "Approve This Computer"));
    }));
    EXPECT_TRUE (shows (window, "Sign In"));
    window_enter (window, "Pairing Code", "11112222");
    ASSERT_TRUE (wait_for_text (window, wrong_code));
    EXPECT_EQ (row_text (window, "Pairing Code"), "11112222");
  });
}

/* The pairing code and the pasted token, each row in turn. */
struct TokenCase
{
  const char *code;
  const char *token;
  const char *why;
  const char *error; /* nullptr: signed in */
  // How many times the pairing code may be sent to the server: once if the code is used, not at
  // all if a token is.
  guint exchanges;
};

class TokenSignIn : public Approval, public ::testing::WithParamInterface<TokenCase>
{
};

TEST_P (TokenSignIn, EndsAsExpected)
{
  const TokenCase &c = GetParam ();
  SCOPED_TRACE (c.why);
  window_run_application ([&] (OxliApplication *, GtkWidget *window) {
    open_pair (window);
    // Both rows are filled before the button is pressed, so the page has to choose between them
    // when both hold text.
    gtk_editable_set_text (window_find_row (window, "Pairing Code"), c.code);
    gtk_editable_set_text (window_find_row (window, "API Token"), c.token);
    GtkWidget *sign_in = oxli_test_find_button (window, "_Sign In");
    ASSERT_TRUE (gtk_widget_get_sensitive (sign_in));
    EXPECT_TRUE (gtk_widget_has_css_class (sign_in, "suggested-action"));
    g_signal_emit_by_name (sign_in, "clicked");
    if (c.error == nullptr)
      ASSERT_TRUE (oxli_test_run_until ([&] { return window_page (window) == "library"; }, 20000));
    else
      {
        ASSERT_TRUE (wait_for_text (window, c.error));
        EXPECT_EQ (login_step (window), "pair");
        EXPECT_EQ (row_text (window, "Pairing Code"), c.code);
        EXPECT_EQ (row_text (window, "API Token"), c.token) << "a refused token stays as typed";
      }
    // The page alone cannot show which of the two was used; the count of exchange requests can. In
    // the row with a wrong code and a good token, a single exchange would mean the code had been
    // tried.
    EXPECT_EQ (new_exchanges (), c.exchanges);
  });
}

INSTANTIATE_TEST_SUITE_P (Rows, TokenSignIn,
                          ::testing::Values (TokenCase{ " " MOCK_OXLI_PAIRING_CODE " ", "",
                                                        "the right code, trimmed", nullptr, 1 },
                                             TokenCase{ "", "oxd_not_this_one", "a refused token",
                                                        refused_token, 0 },
                                             TokenCase{ "11112222", MOCK_OXLI_TOKEN,
                                                        "a token wins over a code", nullptr, 0 }));

TEST_F (Approval, ClearingBothRowsDisablesSignIn)
{
  window_run_application ([&] (OxliApplication *, GtkWidget *window) {
    open_pair (window);
    GtkWidget *sign_in = oxli_test_find_button (window, "_Sign In");
    // Any text enables the button; whether the code is right is for the server to say. Emptying
    // the row has to take back both the sensitivity and the highlight.
    gtk_editable_set_text (window_find_row (window, "Pairing Code"), "1234");
    EXPECT_TRUE (gtk_widget_get_sensitive (sign_in));
    gtk_editable_set_text (window_find_row (window, "Pairing Code"), "");
    EXPECT_FALSE (gtk_widget_get_sensitive (sign_in));
    EXPECT_FALSE (gtk_widget_has_css_class (sign_in, "suggested-action"));
  });
}

/* Big-picture mode */

TEST_F (Approval, BigPictureWaitsForTheSignIn)
{
  window_run_application ([&] (OxliApplication *, GtkWidget *window) {
    // Asked for while signed out and not asked again below. Big picture can therefore come up
    // after the sign-in only if the window has remembered the request.
    gtk_widget_activate_action (window, "win.big-picture", nullptr);
    EXPECT_FALSE (oxli_window_get_big_picture (OXLI_WINDOW (window)));
    EXPECT_EQ (window_page (window), "login");

    open_pair (window);
    window_enter (window, "API Token", MOCK_OXLI_TOKEN);
    ASSERT_TRUE (oxli_test_run_until (
        [&] { return oxli_window_get_big_picture (OXLI_WINDOW (window)); }, 20000));
    EXPECT_EQ (window_page (window), "big-picture");
    EXPECT_TRUE (gtk_widget_has_css_class (window, "big-picture-mode"));

    /* Signing out leaves the mode for the sign-in page. */
    oxli_session_sign_out (oxli_window_get_session (OXLI_WINDOW (window)));
    // Checked without running the main loop, so the window has to leave the mode while the
    // sign-out call is still running.
    EXPECT_FALSE (oxli_window_get_big_picture (OXLI_WINDOW (window)));
    EXPECT_EQ (window_page (window), "login");
    EXPECT_FALSE (gtk_widget_has_css_class (window, "big-picture-mode"));
  });
}

TEST_F (Approval, F11TwiceRestoresTheFullScreenState)
{
  window_run_application ([&] (OxliApplication *app, GtkWidget *window) {
    OxliSession *session = oxli_application_get_session (app);
    ASSERT_TRUE (sign_in (session));

    for (bool before : { false, true })
      {
        SCOPED_TRACE (before ? "full screen before" : "windowed before");
        if (before)
          gtk_window_fullscreen (GTK_WINDOW (window));
        // Full screen is granted by the window manager and reported back later, so the starting
        // state has to have arrived before the mode is switched.
        ASSERT_TRUE (oxli_test_run_until (
            [&] { return gtk_window_is_fullscreen (GTK_WINDOW (window)) == before; }));
        for (int press = 0; press < 2; press++)
          gtk_widget_activate_action (window, "win.big-picture", nullptr);
        EXPECT_FALSE (oxli_window_get_big_picture (OXLI_WINDOW (window)));
        // A fixed pause, not a wait for the expected state: the window may still report its old
        // state right after the two presses, and such a wait would end before a late change came
        // in.
        oxli_test_run_until ([] { return false; }, 500);
        EXPECT_EQ (gtk_window_is_fullscreen (GTK_WINDOW (window)), before);
      }
  });
}

/* MENU or GUIDE opens big picture only from the focused window and with
 * the setting on. */
struct NavigateCase
{
  guint action;
  // When false, a second window is opened to take the focus away before the controller's signal is
  // sent.
  bool focused;
  bool allowed;
  bool enters;
  const char *why;
};

class Navigate : public Approval, public ::testing::WithParamInterface<NavigateCase>
{
};

TEST_P (Navigate, EntersOnlyWhenAllowed)
{
  const NavigateCase &c = GetParam ();
  SCOPED_TRACE (c.why);
  window_run_application ([&] (OxliApplication *app, GtkWidget *window) {
    OxliSession *session = oxli_application_get_session (app);
    OxliGamepad *gamepad = oxli_application_get_gamepad (app);
    ASSERT_NE (gamepad, nullptr);
    ASSERT_TRUE (sign_in (session));
    g_settings_set_boolean (oxli_session_get_settings (session), "controller-opens-big-picture",
                            c.allowed);

    g_autoptr (GtkWidget) other = nullptr;
    if (!c.focused)
      {
        // GTK keeps its own reference to a toplevel until it is destroyed. The one taken here
        // belongs to the autoptr, so the pointer stays valid through gtk_window_destroy below.
        other = GTK_WIDGET (g_object_ref_sink (gtk_window_new ()));
        gtk_window_present (GTK_WINDOW (other));
      }
    // Focus changes come from the window manager with a delay. Sending the signal earlier would
    // test whatever focus there was before.
    ASSERT_TRUE (oxli_test_run_until (
        [&] { return gtk_window_is_active (GTK_WINDOW (window)) == c.focused; }));
    g_signal_emit_by_name (gamepad, "navigate", c.action);
    EXPECT_EQ (oxli_window_get_big_picture (OXLI_WINDOW (window)), c.enters);
    if (other != nullptr)
      gtk_window_destroy (GTK_WINDOW (other));
  });
}

// Each row that must not enter differs from the first in a single field, the button, the focus or
// the setting, so a failure points to the condition that was ignored.
INSTANTIATE_TEST_SUITE_P (
    Controller, Navigate,
    ::testing::Values (NavigateCase{ OXLI_NAV_MENU, true, true, true, "menu, focused, allowed" },
                       NavigateCase{ OXLI_NAV_GUIDE, true, true, true, "guide too" },
                       NavigateCase{ OXLI_NAV_ACCEPT, true, true, false, "other buttons do not" },
                       NavigateCase{ OXLI_NAV_MENU, false, true, false,
                                     "another window has focus" },
                       NavigateCase{ OXLI_NAV_MENU, true, false, false, "the setting is off" }));

TEST_F (Approval, ABindingConflictAsksOnce)
{
  window_run_application ([&] (OxliApplication *app, GtkWidget *window) {
    OxliSession *session = oxli_application_get_session (app);
    report_controls_conflict (session);
    report_controls_conflict (session);
    EXPECT_EQ (controls_questions (window), 1u) << "the second report while it is asked";

    AdwDialog *question
        = adw_application_window_get_visible_dialog (ADW_APPLICATION_WINDOW (window));
    ASSERT_NE (question, nullptr);
    // Closes the question without choosing any buttons, so the conflict is still open and the next
    // report may ask again.
    adw_dialog_close (question);
    ASSERT_TRUE (oxli_test_run_until ([&] { return controls_questions (window) == 0; }));
    report_controls_conflict (session);
    EXPECT_EQ (controls_questions (window), 1u) << "asked again after \"Ask Me Later\"";

    /* Big picture asks with a menu of its own, again once it is gone. */
    ASSERT_TRUE (sign_in (session));
    gtk_widget_activate_action (window, "win.big-picture", nullptr);
    ASSERT_TRUE (oxli_window_get_big_picture (OXLI_WINDOW (window)));
    auto *screen = OXLI_BIG_PICTURE (
        oxli_test_find_widget (window, [] (GtkWidget *w) { return OXLI_IS_BIG_PICTURE (w); }));
    // The second round shows that closing the menu clears whatever marks the question as being
    // asked; otherwise only the first report would bring it up.
    for (int round = 0; round < 2; round++)
      {
        report_controls_conflict (session);
        GtkWidget *menu = _oxli_big_picture_get_presented (screen);
        ASSERT_NE (menu, nullptr) << "round " << round;
        EXPECT_NE (oxli_test_visible_text (menu).find ("Which Controller Buttons?"),
                   std::string::npos);
        oxli_big_picture_close_modal (screen);
      }
    session->controls_conflict = FALSE;
  });
}

TEST_F (Window, ShowConflictsWithoutAReportSaysAllIsInSync)
{
  window_run_application ([&] (OxliApplication *, GtkWidget *window) {
    gtk_widget_activate_action (window, "win.show-conflicts", nullptr);
    EXPECT_TRUE (wait_for_text (window, "All saves are in sync"));
    // The message alone is the answer; no dialog with an empty list of conflicts may open.
    EXPECT_EQ (adw_application_window_get_visible_dialog (ADW_APPLICATION_WINDOW (window)),
               nullptr);
  });
}

TEST_F (Window, MenuButtonsHaveAnAccessibleName)
{
  window_run_application ([&] (OxliApplication *, GtkWidget *window) {
    GtkWidget *menu = oxli_test_find_widget (
        window, [] (GtkWidget *w) { return GTK_IS_MENU_BUTTON (w) && gtk_widget_get_mapped (w); });
    ASSERT_NE (menu, nullptr);
    // Gives null when the property matches and otherwise a newly allocated description of the
    // difference, which the message then prints.
    g_autofree char *problem = gtk_test_accessible_check_property (
        GTK_ACCESSIBLE (menu), GTK_ACCESSIBLE_PROPERTY_LABEL, "Main Menu");
    EXPECT_EQ (problem, nullptr) << problem;
  });
}

TEST (WindowChecks, PublicFunctionsCheckTheirArgument)
{
  // A real GObject of another type, so the type check has a class to look at and can turn it down.
  // The cast only gets it past the compiler.
  GObject *not_a_window = G_OBJECT (g_cancellable_new ());
  {
    OXLI_EXPECT_CRITICAL ("oxli-window", "OXLI_IS_WINDOW (self)");
    oxli_window_set_big_picture (reinterpret_cast<OxliWindow *> (not_a_window), TRUE);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-window", "OXLI_IS_WINDOW (self)");
    EXPECT_FALSE (oxli_window_get_big_picture (reinterpret_cast<OxliWindow *> (not_a_window)));
  }
  g_object_unref (not_a_window);
}

namespace
{

// A minimal Game Boy Advance game in which only the name varies. The caller owns the returned
// object.
OxliRom *
make_rom (const char *name)
{
  g_autoptr (JsonObject) object = json_object_new ();
  json_object_set_int_member (object, "id", 1);
  json_object_set_string_member (object, "name", name);
  json_object_set_string_member (object, "fs_name", "game.gba");
  json_object_set_int_member (object, "platform_id", 1);
  json_object_set_string_member (object, "platform_slug", "gba");
  return oxli_rom_new_from_json (object, nullptr);
}

/* News from the session and the toast it gives, if any. */
struct NewsCase
{
  // Printed with a failure, as these cases have no names of their own.
  const char *why;
  bool game_exited; /* else a failed sync */
  bool auto_sync;
  bool focused;
  const char *toast; /* nullptr: none */
};

class News : public Window, public ::testing::WithParamInterface<NewsCase>
{
};

} // namespace

TEST_P (News, ToastsAsExpected)
{
  const NewsCase &c = GetParam ();
  SCOPED_TRACE (c.why);
  window_run_application ([&] (OxliApplication *app, GtkWidget *window) {
    OxliSession *session = oxli_application_get_session (app);
    g_settings_set_boolean (oxli_session_get_settings (session), "auto-sync", c.auto_sync);
    g_autoptr (GtkWidget) other = nullptr;
    if (!c.focused)
      {
        other = GTK_WIDGET (g_object_ref_sink (gtk_window_new ()));
        gtk_window_present (GTK_WINDOW (other));
      }
    // Whether a failed sync gives a toast depends on the focus, so the focus has to be settled
    // before the signal is sent.
    ASSERT_TRUE (oxli_test_run_until (
        [&] { return gtk_window_is_active (GTK_WINDOW (window)) == c.focused; }));

    /* Markup in a name or message is shown as it came. */
    if (c.game_exited)
      {
        // The name holds tags and a bare ampersand. Read as markup, the tags would vanish or the
        // text would be rejected, and the toast would no longer match.
        g_autoptr (OxliRom) rom = make_rom ("<b>Tom & Jerry</b>");
        g_signal_emit_by_name (session, "game-exited", rom, 1);
      }
    else
      g_signal_emit_by_name (session, "sync-failed", "The server said <no>");

    if (c.toast != nullptr)
      EXPECT_TRUE (wait_for_text (window, c.toast)) << window_visible_text (window);
    else
      {
        // There is no event to wait for when nothing is to appear, so the text is searched after
        // the window has been drawn again.
        ASSERT_TRUE (oxli_test_wait_until_drawn (window));
        EXPECT_FALSE (shows (window, "The server said")) << window_visible_text (window);
      }
    if (other != nullptr)
      gtk_window_destroy (GTK_WINDOW (other));
  });
}

INSTANTIATE_TEST_SUITE_P (
    Session, News,
    ::testing::Values (NewsCase{ "a game ends and its saves are synced", true, true, true,
                                 "Finished playing <b>Tom & Jerry</b>. Syncing your save…" },
                       NewsCase{ "without auto-sync no sync is promised", true, false, true,
                                 "Finished playing <b>Tom & Jerry</b>." },
                       NewsCase{ "a failed sync while the window has the focus", false, true, true,
                                 "The server said <no>" },
                       NewsCase{ "a failed sync while another window has it", false, true, false,
                                 nullptr }));

TEST_F (Approval, BigPictureClosesWhatIsOpenOverTheWindow)
{
  window_run_application ([&] (OxliApplication *app, GtkWidget *window) {
    OxliSession *session = oxli_application_get_session (app);
    ASSERT_TRUE (sign_in (session));
    g_action_group_activate_action (G_ACTION_GROUP (app), "about", nullptr);
    // The About dialog must really be open first, or its absence at the end would prove nothing.
    ASSERT_NE (adw_application_window_get_visible_dialog (ADW_APPLICATION_WINDOW (window)),
               nullptr);
    gtk_widget_activate_action (window, "win.big-picture", nullptr);
    ASSERT_TRUE (oxli_window_get_big_picture (OXLI_WINDOW (window)));
    // Waits with the main loop running, as a dialog may need some time to finish closing after the
    // mode has changed.
    EXPECT_TRUE (oxli_test_run_until ([&] {
      return adw_application_window_get_visible_dialog (ADW_APPLICATION_WINDOW (window)) == nullptr;
    }));
  });
}

class Keyring : public Window
{
};

TEST_F (Keyring, TheTokenGoesThereAndTheNextStartFindsIt)
{
  OxliDemoServerProcess server;
  ASSERT_FALSE (server.base_url ().empty ());

  // Started before the first run and kept until the test ends, so that both runs of the program
  // find the same keyring.
  OxliTestKeyring keyring;
  ASSERT_NO_FATAL_FAILURE (keyring.start ());

  window_run_application ([&] (OxliApplication *, GtkWidget *window) {
    window_enter (window, "Server Address", server.base_url ().c_str ());
    ASSERT_TRUE (oxli_test_run_until ([&] { return login_step (window) == "pair"; }));
    window_enter (window, "API Token", MOCK_OXLI_TOKEN);
    ASSERT_TRUE (oxli_test_run_until ([&] { return window_page (window) == "library"; }, 30000));
  });
  // Secrets can also be kept in a file. Without this check the test would pass with the token
  // there, as the second start could read it from the file just as well.
  EXPECT_FALSE (oxli_secrets_in_file (server.base_url ().c_str ()))
      << "the token went to the file although a keyring was there";

  window_run_application ([&] (OxliApplication *app, GtkWidget *window) {
    OxliSession *session = oxli_application_get_session (app);
    ASSERT_TRUE (oxli_test_run_until (
        [&] { return oxli_session_get_state (session) == OXLI_SESSION_SIGNED_IN; }, 30000));
    EXPECT_EQ (window_page (window), "library");
  });
}
